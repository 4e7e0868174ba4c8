// The app program with a test driver: runs the app in this process (`runApplication`: the same
// window, bootstrap and production wiring that the `vellumby` program's module serves through the
// engine interface) and takes commands, one a line, on its standard input, so that a test
// in another process uses the real screens as a user does. Each command gets one answer line on
// standard output ("ok", "yes", "no", a JSON array of texts, or "error: ...").
//   click NAME        clicks (mouse press and release) the shown button of that object name
//   type NAME TEXT    clicks into the shown field of that name and types TEXT
//   shows NAME        whether a widget of that name is shown
//   texts             the texts on screen: labels, buttons, fields, rows of lists
//   quit              closes the window as the user does; the program ends when it has shut down
// Only the secret store differs from the program: the token is kept in memory (both processes of
// a test share one session's keyring otherwise), and analytics are kept in the process. The
// server's address comes from the environment (VELLUMBY_ACCOUNT_SERVER), data from
// XDG_DATA_HOME, as for the program.

#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSocketNotifier>
#include <QTest>
#include <QTextEdit>
#include <cstdio>

#include "main.h"
#include "support/fake_credential_store.h"
#include "support/online_fixture.h"

namespace {

using namespace vellumby;

// The shown widget of that name in the window, else none.
template <typename T = QWidget>
T* shown(AppWindow& window, const QString& name) {
    for (T* widget : window.findChildren<T*>(name))
        if (widget->isVisible()) return widget;
    return nullptr;
}

QJsonArray textsOnScreen(AppWindow& window) {
    QJsonArray texts;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (!label->text().isEmpty()) texts << label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (!button->text().isEmpty()) texts << button->text();
        } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            if (!line->text().isEmpty()) texts << line->text();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
            if (!plain->toPlainText().isEmpty()) texts << plain->toPlainText();
        } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
            if (!rich->toPlainText().isEmpty()) texts << rich->toPlainText();
        } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
            const QAbstractItemModel* model = view->model();
            if (!model) continue;
            // The rows of the list's top level, as its delegate paints them.
            for (int row = 0; row < model->rowCount() && row < 500; ++row) {
                const QString text = model->index(row, 0).data(Qt::DisplayRole).toString();
                if (!text.isEmpty()) texts << text;
            }
        }
    }
    return texts;
}

QString answer(AppWindow& window, const QString& line) {
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QString name = line.section(QLatin1Char(' '), 1, 1);
    if (command == QLatin1String("click")) {
        auto* button = shown<QAbstractButton>(window, name);
        if (!button) return QStringLiteral("error: no shown button ") + name;
        if (!button->isEnabled()) return QStringLiteral("error: disabled ") + name;
        QTest::mouseClick(button, Qt::LeftButton);
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("type")) {
        QWidget* field = shown<QLineEdit>(window, name);
        if (!field) field = shown<QPlainTextEdit>(window, name);
        if (!field) field = shown<QTextEdit>(window, name);
        if (!field) return QStringLiteral("error: no shown field ") + name;
        QWidget* target = field;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(field)) target = area->viewport();
        QTest::mouseClick(target, Qt::LeftButton);
        QTest::keyClicks(field, line.section(QLatin1Char(' '), 2));
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("shows")) {
        return shown(window, name) ? QStringLiteral("yes") : QStringLiteral("no");
    }
    if (command == QLatin1String("texts")) {
        return QString::fromUtf8(
            QJsonDocument(textsOnScreen(window)).toJson(QJsonDocument::Compact));
    }
    if (command == QLatin1String("quit")) {
        window.requestQuit();
        return QStringLiteral("ok");
    }
    return QStringLiteral("error: unknown command ") + command;
}

// Reads the commands as they come (bounded lines) and answers each.
void drive(AppWindow& window) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
    auto buffer = std::make_shared<QByteArray>();
    QPointer<AppWindow> target(&window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [target, notifier, buffer] {
        char chunk[4096];
        const ssize_t read = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (read <= 0) {
            // The test has gone: close as the user does.
            notifier->setEnabled(false);
            if (target) target->requestQuit();
            return;
        }
        buffer->append(chunk, qsizetype(read));
        if (buffer->size() > 65536) buffer->clear();
        qsizetype end;
        while (target && (end = buffer->indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(buffer->left(end)).trimmed();
            buffer->remove(0, end + 1);
            const QString reply = answer(*target, line);
            std::printf("%s\n", reply.toUtf8().constData());
            std::fflush(stdout);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    BootstrapOptions options;
    options.credentials = std::make_shared<test::FakeCredentialStore>();
    options.analytics = std::make_shared<test::RecordingAnalytics>();
    return runApplication(argc, argv, std::move(options), drive);
}

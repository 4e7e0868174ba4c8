// Owns the X clipboard for the clipboard tests, as another program does when the user copies:
//   clipboard_owner png <file>      offers the file's bytes as "image/png"
//   clipboard_owner bmp <file>      offers the file's bytes as "image/bmp" only
//   clipboard_owner files <path>... offers the paths as a copied file list
//   clipboard_owner text <text>     offers plain text
// Prints "ready" once it owns the clipboard and keeps it until it is ended.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return 2;
    auto* data = new QMimeData;
    const QString kind = args[0];
    if (kind == QStringLiteral("png") || kind == QStringLiteral("bmp")) {
        QFile file(args[1]);
        if (!file.open(QIODevice::ReadOnly)) return 3;
        data->setData(QStringLiteral("image/") + kind, file.readAll());
    } else if (kind == QStringLiteral("files")) {
        QList<QUrl> urls;
        for (const QString& path : args.mid(1)) urls << QUrl::fromLocalFile(path);
        data->setUrls(urls);
    } else {
        data->setText(args[1]);
    }
    QGuiApplication::clipboard()->setMimeData(data);
    QTimer::singleShot(0, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    return app.exec();
}

/*
 * Checks which links of a read-only page get from a mouse click to QDesktopServices, and in what
 * form. Each test first builds a DesktopLinks, which takes over its schemes, then writes its
 * targets as page content and clicks them line by line. What came through lies in
 * DesktopLinks::urls in click order and is compared with the expected list. The handlers must be
 * in place before the first click, or the real desktop would get the link.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "support/qt_printers.h"
#include "support/ui_fixture.h"
#include "widgets/page_document_editor.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Takes what the desktop would open, for the schemes it is registered for.
class DesktopLinks : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its name, so open() must stay a slot that takes one QUrl.
    explicit DesktopLinks(QStringList schemes) : schemes_(std::move(schemes)) {
        for (const QString& scheme : std::as_const(schemes_))
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Handlers hold for the whole process, so they are taken back together with the object that
    // serves them.
    ~DesktopLinks() override {
        for (const QString& scheme : std::as_const(schemes_))
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }

private:
    QStringList schemes_;
};

class PageDocumentLinksTest : public UiTest {};

// A read-only page of one link a line, as another member of a shared page may write them.
PageDocumentEditor* pageOfLinks(QWidget* window, const QStringList& targets) {
    QStringList ops;
    for (const QString& target : targets) {
        // Each target gives two ops: the linked text and the line end after it. The target goes
        // into the JSON as it stands, so it must hold no quote or backslash.
        ops << QStringLiteral("{\"insert\":\"follow this link\",\"attributes\":{\"a\":\"%1\"}}")
                   .arg(target)
            << QStringLiteral("{\"insert\":\"\\n\"}");
    }
    // The joined ops are the argument here, not the template, so the "%61" of a target like
    // "?%61ttach=" is not read as a placeholder; a further chained arg() would read it as one.
    const QString content =
        QStringLiteral("{\"format\":\"vellumby-page\",\"version\":1,\"ops\":[%1]}")
            .arg(ops.join(QLatin1Char(',')));
    PageDocumentEditorOptions options;
    options.readOnly = true;
    auto* editor = new PageDocumentEditor(content, options, window);
    editor->resize(600, 500);
    editor->show();
    return editor;
}

// Clicks every link of the page, one a line; gives how many it clicked.
int clickEveryLink(PageDocumentEditor* editor) {
    QTextEdit* edit = editor->textEdit();
    int clicked = 0;
    for (QTextBlock line = edit->document()->begin(); line.isValid(); line = line.next()) {
        if (line.text().isEmpty()) continue;
        QTextCursor inLink(line);
        // Five characters into "follow this link" is still inside the first word. cursorRect()
        // gives viewport coordinates, so the click goes to the viewport and the line has to be in
        // view.
        inLink.setPosition(line.position() + 5);
        QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, edit->cursorRect(inLink).center());
        ++clicked;
    }
    return clicked;
}

TEST_F(PageDocumentLinksTest, ClickedLinksReachTheDesktopOnlyAsWebAndMailAddresses) {
    // The schemes file, smb, ftp and ms-settings are registered too, so that such a link, if
    // opened, would land in urls and fail the comparison.
    DesktopLinks desktop({QStringLiteral("https"), QStringLiteral("mailto"), QStringLiteral("file"),
                          QStringLiteral("smb"), QStringLiteral("ftp"),
                          QStringLiteral("ms-settings")});
    const QStringList targets = {
        QStringLiteral("https://example.org/a"), QStringLiteral("mailto:ann@example.org"),
        QStringLiteral("file:///etc/passwd"),    QStringLiteral("file://server/share/run.exe"),
        QStringLiteral("smb://server/share"),    QStringLiteral("ftp://example.org/file"),
        QStringLiteral("ms-settings://privacy"), QStringLiteral("javascript:alert(1)")};
    PageDocumentEditor* editor = pageOfLinks(makeWindow(600, 500), targets);
    ASSERT_TRUE(editor->hasDocument());
    const int clicked = clickEveryLink(editor);
    EXPECT_EQ(clicked, targets.size());
    QStringList opened;
    for (const QUrl& url : std::as_const(desktop.urls)) opened << url.toString();
    EXPECT_EQ(opened, (QStringList{QStringLiteral("https://example.org/a"),
                                   QStringLiteral("mailto:ann@example.org")}));
}

TEST_F(PageDocumentLinksTest, AClickedMailAddressOnlyFillsInANewMessage) {
    DesktopLinks desktop({QStringLiteral("mailto")});
    // Mail programs attach the local file that "attach" names: a link of another member must
    // not send the user's files along.
    const QStringList targets = {
        QStringLiteral(
            "mailto:help@example.org?subject=Hi&attach=/home/me/.ssh/id_rsa&body=Thanks"),
        QStringLiteral("mailto:help@example.org?Attachment=file:///home/me/notes.db"),
        QStringLiteral("mailto:help@example.org?%61ttach=/etc/shadow&cc=ann@example.org"),
        QStringLiteral("mailto:help@example.org?x-mailer=evil&BCC=bob@example.org")};
    PageDocumentEditor* editor = pageOfLinks(makeWindow(600, 500), targets);
    ASSERT_TRUE(editor->hasDocument());
    EXPECT_EQ(clickEveryLink(editor), targets.size());
    QStringList opened;
    for (const QUrl& url : std::as_const(desktop.urls)) opened << url.toString(QUrl::FullyEncoded);
    // The first link loses attach and keeps subject and body in their order; the second loses its
    // only field and the "?" with it. In the third, "%61" is an encoded "a", so the decoded name
    // counts. The fourth loses x-mailer, though it names no file, and BCC keeps its upper case.
    EXPECT_EQ(opened.join(QLatin1Char('\n')),
              QStringList({QStringLiteral("mailto:help@example.org?subject=Hi&body=Thanks"),
                           QStringLiteral("mailto:help@example.org"),
                           QStringLiteral("mailto:help@example.org?cc=ann@example.org"),
                           QStringLiteral("mailto:help@example.org?BCC=bob@example.org")})
                  .join(QLatin1Char('\n')));
}

}  // namespace

#include "page_document_links_test.moc"

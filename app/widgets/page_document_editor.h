#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextObjectInterface>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace vellumby {

class ToolRow;
class PageSearchHighlight;
class Spinner;

// The text edit inside PageDocumentEditor: the editing keys of list, quote, code and heading
// lines, the keys of bold, italic and underline (the platform's, Ctrl+B, Ctrl+I and Ctrl+U
// here), check-box clicks, link clicks (Ctrl+Return follows the link at the caret as Ctrl and a
// click do), the clipboard in page form, embeds shown as widgets
// over the text and the quote bars.
class PageTextEdit : public QTextEdit, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // The clipboard format of copied page content (page content text).
    static constexpr const char* kMimeType = "application/x-vellumby-page";
    // The member of an image embed that holds its picture linked by address to the public
    // internet: never fetched from this computer or a private network, wherever it is shown.
    // Content copied out of a page whose pictures obey that rule (a shared page, written by
    // other members too) carries it with each picture, so a paste elsewhere keeps it.
    static constexpr const char* kPublicOnlyMember = "public_only";
    // Larger page content on the clipboard is pasted as its plain text.
    static constexpr qsizetype kMaxPastedContentBytes = 16 * 1024 * 1024;
    // The widest and highest an image embed is shown.
    static constexpr int kMaxEmbedWidth = 720;
    static constexpr int kMaxEmbedHeight = 360;
    // The room an embed takes until its view is made.
    static constexpr int kPendingEmbedWidth = 360;
    static constexpr int kPendingEmbedHeight = 240;
    // The widest the text runs.
    static constexpr int kMaxContentWidth = 820;

    using EmbedViewFactory = std::function<QWidget*(const nlohmann::ordered_json& embed)>;

    explicit PageTextEdit(QWidget* parent = nullptr);
    ~PageTextEdit() override;

    void setEmbedViewFactory(EmbedViewFactory factory) { embedViews_ = std::move(factory); }
    void setFollowsLinks(bool follows) { followsLinks_ = follows; }
    void setCompact(bool compact);
    // Whether the page's pictures linked by address obey the public-only rule: copied content
    // then marks every picture with kPublicOnlyMember.
    void setPublicPicturesOnly(bool only) { publicPicturesOnly_ = only; }
    // Drops every embed view (before the document is loaded anew).
    void clearEmbedViews();
    // The view of each embed on show, by the embed's key (made for the embeds near the part in
    // view).
    const QHash<int, QPointer<QWidget>>& embedViews() const { return views_; }
    // Puts the embed views over their places in the text; only views whose place changed
    // are moved.
    void placeEmbedViews();
    // The embed's JSON object: the one read when its view was made, else read now.
    nlohmann::ordered_json embedData(const QTextCharFormat& format) const;

    // QTextObjectInterface: embeds take their view's size, literal characters none.
    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                    const QTextFormat& format) override;

    QSize sizeHint() const override;

signals:
    void linkActivated(const QString& target);
    // The key of an inline style was pressed while editable: "b", "i" or "u".
    void inlineStyleKey(const QString& key);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Typing at the end of a link continues without the link.
    void leaveLinkEnd();
    // The target of the link the caret is in (the character after it, else the one before), or
    // empty.
    QString linkAtCaret() const;
    // The inline style that `event` is the key of, or empty.
    static QString inlineStyleOf(const QKeyEvent* event);
    bool handleEnter();
    bool handleBackspace();
    bool handleTab(bool outdent);
    // The check-list line whose box is at `at` (document coordinates), or none.
    QTextBlock checkBoxAt(const QPointF& at) const;
    void fitContentWidth();
    void fitCompactHeight();

    // One embed on show, by its key: its JSON object, read once; its view, inside a holder
    // that reports the view's layout requests; where it stands in the text (followed through
    // edits); the size the text's layout last gave it, the text width it was measured for, and
    // whether the view asked to be measured again.
    struct Embed {
        nlohmann::ordered_json data;
        bool rule = false;
        QPointer<QWidget> view;
        bool made = false;  // whether the view was made (it may have gone since)
        QPointer<QWidget> holder;
        QTextCursor at;
        QSizeF size;
        qreal measuredFor = -1;
        bool stale = true;
    };
    // The embed of `format` at `position`, its view made on first use.
    Embed& embedAt(const QTextCharFormat& format, int position);
    void makeView(int key, Embed& embed);
    // The size the embed's view asks for within the text's width.
    QSizeF embedSize(const Embed& embed) const;
    // Whether the character at `position` is still the embed with this key.
    bool holdsEmbed(int position, int key) const;
    void dropEmbed(Embed& embed);
    // A view asked for a new layout: its embed alone is laid out again, if its size changed.
    void embedLayoutRequested(int key);
    void relayoutResizedEmbeds();

    EmbedViewFactory embedViews_;
    QHash<int, Embed> embeds_;
    QHash<int, QPointer<QWidget>> views_;
    QSet<int> resized_;
    bool relayoutQueued_ = false;
    bool followsLinks_ = true;
    bool compact_ = false;
    bool publicPicturesOnly_ = false;
    QPoint pressPosition_;
};

// What PageDocumentEditor is made with.
struct PageDocumentEditorOptions {
    using PickImages = std::function<QCoro::Task<QStringList>()>;
    // `publicOnly`: the embed holds its picture to the public internet (kPublicOnlyMember).
    using ImageBuilder = std::function<QWidget*(const QUrl& source, std::optional<QString> title,
                                                std::optional<QString> alt, bool publicOnly)>;
    using OpenWikiLink = std::function<void(QString title)>;

    bool readOnly = false;
    // The small read-only form inside search previews: no toolbar, no scrolling, sized to its
    // content, no selection, no links.
    bool compact = false;
    // The text edit's object name; empty gives "page-content-field".
    QString editorKey{};
    // When given, the image button is shown; gives the sources to insert.
    PickImages pickImages{};
    // Builds the view of one image embed.
    ImageBuilder imageBuilder{};
    // The page's pictures linked by address are fetched only from the public internet (a
    // shared page): what is copied out of it keeps that rule (PageTextEdit::kPublicOnlyMember).
    bool publicPicturesOnly = false;
    // When given, the wiki button is shown and wiki links are followed.
    OpenWikiLink onOpenWikiLink{};
    QStringList highlightKeywords{};
};

// The one rich-text editor of pages: shows and edits page content (the stored JSON text)
// through a QTextDocument, with a toolbar (undo, redo, headings, inline and line styles,
// links, wiki links, images), embeds (images and rules) and the search-hit overlay. It never
// saves: it tells `changed` the new page content after every change that alters it.
class PageDocumentEditor : public QWidget {
    Q_OBJECT
public:
    PageDocumentEditor(QString text, PageDocumentEditorOptions options, QWidget* parent = nullptr);

    // The owner's text: the text loaded last or written last.
    const QString& text() const { return lastExternalText_; }
    // Loads `text` unless it is the text the editor loaded or wrote last.
    void setText(const QString& text);
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return options_.readOnly || options_.compact; }
    void setHighlightKeywords(QStringList keywords);
    // Once the editor is next drawn (laid out at its width), scrolls it so that the first of the
    // highlighted words stands in the upper third of its view, unless it shows there already: a
    // page opened from a search hit shows where the words were found.
    void revealFirstHighlight();

    // Whether the text was page content (otherwise only a message shows).
    bool hasDocument() const { return hasDocument_; }
    bool isBusy() const { return busy_; }
    PageTextEdit* textEdit() const { return edit_; }
    PageSearchHighlight* highlight() const { return highlight_; }
    // Raised by every load: a step that awaited stops when it has moved on.
    int generation() const { return generation_; }

    // The link step: wiki links go to onOpenWikiLink, https, http and mailto to the URL opener.
    void openLink(const QString& target);
    // The wiki button: asks for a page title and links it in place of the selection.
    QCoro::Task<void> insertWikiLink();
    // The image button: inserts the picked images, each on its own line.
    QCoro::Task<void> insertImages();
    // Replaces the system's URL opener (tests).
    void setUrlOpener(std::function<void(const QUrl&)> opener) { urlOpener_ = std::move(opener); }

    // "wiki:" followed by the title encoded as a URI component, and back.
    static QString wikiTarget(const QString& title);
    // The link target of an address as typed into the link dialog.
    static QString linkTarget(const QString& typed);

signals:
    void changed(const QString& text);

private:
    void buildToolbar();
    void reload(const QString& text);
    void onContentsChanged();
    void updateToolbar();
    void setBusy(bool busy);
    void toggleInline(const std::string& key);
    void toggleLine(const QString& style);
    void setHeading(int level);
    QCoro::Task<void> chooseHeading();
    QCoro::Task<void> editLink();
    QWidget* embedView(const nlohmann::ordered_json& embed);
    void render();

    PageDocumentEditorOptions options_;
    QWidget* toolbar_ = nullptr;
    ToolRow* tools_ = nullptr;
    QToolButton* imageButton_ = nullptr;
    Spinner* imageSpinner_ = nullptr;
    QHash<QString, QToolButton*> toggles_;
    // Toolbar buttons and the translation keys of their tooltips.
    QHash<QToolButton*, QString> tooltipKeys_;
    QStackedWidget* stack_;
    PageTextEdit* edit_;
    QLabel* invalid_;
    PageSearchHighlight* highlight_;
    QString lastExternalText_;
    QString lastEncoding_;
    bool hasDocument_ = false;
    bool loading_ = false;
    bool busy_ = false;
    int generation_ = 0;
    std::function<void(const QUrl&)> urlOpener_;
};

}  // namespace vellumby

/*
 * Edits a page in a QTextEdit and lays its pictures and rules as child widgets over gaps in the
 * text. Text enters through reload(), which decodes it into the QTextDocument; an edit leaves
 * through onContentsChanged(), which reads the document back and emits `changed` if its encoding
 * differs. Line and inline styles are JSON attributes on blocks and characters, and an embed is
 * one character whose format carries an integer key to its record. Dialogs and picks are
 * coroutines: after the wait they check that the editor lives and, where they use remembered
 * places, that `generation_` is unchanged.
 */
#include "widgets/page_document_editor.h"

#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>

#include "domain/documents/page_content.h"
#include "platform/url_launcher.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/errors.h"
#include "utils/utf8_text.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/material_icon.h"
#include "widgets/next_frame.h"
#include "widgets/page_rich_text.h"
#include "widgets/page_search_highlight.h"
#include "widgets/popup_menu.h"
#include "widgets/spinner.h"
#include "widgets/tool_row.h"

namespace vellumby {

namespace prt = page_rich_text;
using Json = nlohmann::ordered_json;

namespace {

// An empty line in one of these styles loses it on Enter; in a style not listed here, Enter on an
// empty line just adds another line.
bool isListLike(const QString& style) {
    return style == QLatin1String("ul") || style == QLatin1String("ol") ||
           style == QLatin1String("cl") || style == QLatin1String("quote") ||
           style == QLatin1String("code");
}

// A horizontal rule: a one-pixel line in the outline colour, centred in its height.
class RuleView : public QWidget {
public:
    RuleView() { setAttribute(Qt::WA_TransparentForMouseEvents); }
    // The height of 17 is repeated in embedSize(), which answers for a rule without asking its
    // view, so the two must change together.
    QSize sizeHint() const override { return {PageTextEdit::kMaxEmbedWidth, 17}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // With a height of 17 the line falls on y = 8, leaving eight pixels above it and eight
        // below.
        painter.fillRect(QRect(0, height() / 2, width(), 1), QColor::fromRgb(theme::kOutline));
    }
};

// The layout of an embed's holder: the view fills the holder, and every layout request of
// the view (a change of its size hint) is reported, naming no other embed.
class EmbedHolderLayout : public QLayout {
public:
    explicit EmbedHolderLayout(QWidget* holder) : QLayout(holder) {
        setContentsMargins(0, 0, 0, 0);
        // The holder's size comes from the text's layout through placeEmbedViews(); the view's own
        // limits must not act on it.
        setSizeConstraint(QLayout::SetNoConstraint);
    }
    ~EmbedHolderLayout() override { delete item_; }

    void setRequested(std::function<void()> requested) { requested_ = std::move(requested); }

    void addItem(QLayoutItem* item) override {
        // Holds a single item. A second one replaces the first; deleting a layout item leaves its
        // widget alone.
        delete item_;
        item_ = item;
    }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
    QLayoutItem* takeAt(int index) override {
        if (index != 0) return nullptr;
        // Leaves null behind, since the caller now owns the item and the destructor must not
        // delete it again.
        return std::exchange(item_, nullptr);
    }
    int count() const override { return item_ ? 1 : 0; }
    QSize sizeHint() const override { return item_ ? item_->sizeHint() : QSize(); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (item_ && item_->widget()) item_->widget()->setGeometry(rect);
    }
    // Called at once by the view's updateGeometry.
    void invalidate() override {
        QLayout::invalidate();
        // Empty until makeHolder() sets it and again after detachHolder(), so a layout request
        // outside that span goes no further than the base class.
        if (requested_) requested_();
    }

private:
    QLayoutItem* item_ = nullptr;
    std::function<void()> requested_;
};

// The holder of an embed's view over the text; `requested` hears the view's layout requests.
// The view comes later for an embed far from the part in view.
QWidget* makeHolder(QWidget* parent, std::function<void()> requested) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("document-embed"));
    auto* layout = new EmbedHolderLayout(holder);
    layout->setRequested(std::move(requested));
    return holder;
}

void holdView(QWidget* holder, QWidget* view) {
    // A view that lets clicks through would gain nothing inside a holder that catches them, so the
    // holder takes the attribute over and the click reaches the text.
    if (view->testAttribute(Qt::WA_TransparentForMouseEvents))
        holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The view becomes a child of the holder here and is deleted along with it.
    holder->layout()->addWidget(view);
    view->show();
}

// A holder on its way out no longer reports to its text.
void detachHolder(QWidget* holder) {
    if (!holder) return;
    if (auto* layout = dynamic_cast<EmbedHolderLayout*>(holder->layout()))
        layout->setRequested(nullptr);
}

// Stands in wherever no view can be had: an unknown type, an invalid address, no image builder, or
// a builder or factory that returns null.
QWidget* brokenImage() {
    auto* icon = new MaterialIcon(QStringLiteral("broken_image"), 40);
    icon->setObjectName(QStringLiteral("document-broken-image"));
    icon->setColour(QColor::fromRgb(theme::kSecondaryText));
    return icon;
}

std::optional<QString> textMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    // The type is checked first because get_ref() throws on any other type. Nothing is returned
    // for a missing member, which keeps it apart from one that is there but empty.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return textFromUtf8(it->get_ref<const std::string&>());
}

// The selection's page content: the fragment's blocks read back as page operations; with
// `publicOnly`, every picture in it marked as held to the public internet.
QString selectionContent(const QTextCursor& cursor, bool publicOnly) {
    // The selection is copied into a document of its own, so that prt::read() can read just that
    // part in the same way as it reads a whole page.
    QTextDocument copy;
    QTextCursor(&copy).insertFragment(QTextDocumentFragment(cursor));
    prt::EmbedReader marked;
    if (publicOnly) {
        marked = [](const QTextCharFormat& format) {
            Json embed = prt::embedOf(format);
            // value() throws on anything but an object, hence the first test. The null default
            // makes an embed without a type compare unequal instead of failing.
            if (embed.is_object() && embed.value("_type", Json()) == "image") {
                const bool isInline = embed.value("_inline", Json()) == true;
                // The mark travels with the copied picture. embedView() looks for it, so the
                // picture stays held to the public internet even when pasted into an editor that
                // does not ask this of its own pictures.
                embed[PageTextEdit::kPublicOnlyMember] = true;
                embed = PageDocument::embed(QStringLiteral("image"), isInline, std::move(embed));
            }
            return embed;
        };
    }
    PageDocument document = prt::read(copy, marked);
    const QString content = PageContent::encode(document);
    document.close();
    return content;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PageTextEdit::PageTextEdit(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(12);
    // From here on the layout asks this object about characters of this type: intrinsicSize() for
    // their size and drawObject() for their painting.
    document()->documentLayout()->registerHandler(prt::kObjectType, this);
    // Without tracking, moves arrive only while a button is down, and mouseMoveEvent() could not
    // show the hand over a link.
    setMouseTracking(true);
    // An edit can move an embed and leave the document's size as it was, so the views are placed
    // on this signal as well as on a change of size.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::update, this,
            [this] { placeEmbedViews(); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] {
                placeEmbedViews();
                if (compact_) fitCompactHeight();
            });
    // Text typed next to an embed is text, not another embed.
    connect(this, &QTextEdit::currentCharFormatChanged, this,
            [this](const QTextCharFormat& format) {
                if (format.objectType() != prt::kObjectType) return;
                setCurrentCharFormat(prt::charFormat(prt::inlineAttributes(format),
                                                     prt::lineAttributes(textCursor().block())));
            });
}

// A compact field grows to its text instead of scrolling: both bars are off and the height is
// fixed to the document's, then fitted again whenever documentSizeChanged reports another size.
void PageTextEdit::setCompact(bool compact) {
    compact_ = compact;
    if (compact) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        fitCompactHeight();
    }
}

QSize PageTextEdit::sizeHint() const {
    if (!compact_) return QTextEdit::sizeHint();
    return {QTextEdit::sizeHint().width(), int(document()->size().height()) + 2 * frameWidth()};
}

void PageTextEdit::fitCompactHeight() {
    setFixedHeight(int(document()->size().height()) + 2 * frameWidth());
}

PageTextEdit::~PageTextEdit() {
    // The holders outlive this destructor, as children of the viewport that the base class
    // deletes. Their callbacks hold `this`, so a layout request during that teardown would run on
    // an object whose members are gone.
    for (const Embed& embed : std::as_const(embeds_)) detachHolder(embed.holder);
}

void PageTextEdit::dropEmbed(Embed& embed) {
    // Detached before the deferred deletion: until the event loop comes round the holder still
    // exists, and it could otherwise report requests under a key that no longer has a record, or
    // already has a new one.
    detachHolder(embed.holder);
    if (embed.holder) embed.holder->deleteLater();
}

// reload() calls this before it loads the new text, so no record of the old page is matched with a
// key of the new one. A relayout that is already queued still runs, finds no keys and resets its
// flag.
void PageTextEdit::clearEmbedViews() {
    for (Embed& embed : embeds_) dropEmbed(embed);
    embeds_.clear();
    views_.clear();
    resized_.clear();
}

// Finds the record for an embed by the key in its format, or creates it. This runs while the text
// is being laid out, so it makes the holder but usually leaves the view for later. The reference
// is good only until `embeds_` changes.
PageTextEdit::Embed& PageTextEdit::embedAt(const QTextCharFormat& format, int position) {
    const int key = format.property(prt::kEmbedKey).toInt();
    auto it = embeds_.find(key);
    if (it == embeds_.end() || !it->holder) {
        if (it != embeds_.end()) dropEmbed(*it);
        Embed embed;
        embed.data = prt::embedOf(format);
        embed.rule = embed.data.value("_type", std::string()) == "hr";
        // The callback keeps the key and not the record, because the record can be erased or
        // replaced while the holder waits to be deleted.
        embed.holder = makeHolder(viewport(), [this, key] { embedLayoutRequested(key); });
        embed.holder->show();
        // A cursor moves with edits, so the record keeps up with its character: type one letter in
        // front of an embed at position 5 and both stand at 6.
        embed.at = QTextCursor(document());
        it = embeds_.insert(key, std::move(embed));
        // A rule's size never depends on its view; any other view is made once its place is
        // near the part in view (`placeEmbedViews`), so a long page of pictures opens without
        // reading them all.
        if (it->rule) makeView(key, *it);
    }
    if (it->at.position() != position) it->at.setPosition(position);
    return *it;
}

void PageTextEdit::makeView(int key, Embed& embed) {
    QWidget* view = embedViews_ ? embedViews_(embed.data) : nullptr;
    if (!view) view = brokenImage();
    embed.view = view;
    // Stays true when the view is deleted later. placeEmbedViews() relies on this to tell a view
    // that has gone, whose record is dropped, from one that has not been made yet, whose record
    // waits.
    embed.made = true;
    holdView(embed.holder, view);
    views_.insert(key, view);
}

// Answers from the record where there is one, so that reading the whole page after an edit need
// not take each embed out of its format again. An embed without a record yet is read from the
// format.
nlohmann::ordered_json PageTextEdit::embedData(const QTextCharFormat& format) const {
    const auto it = embeds_.constFind(format.property(prt::kEmbedKey).toInt());
    if (it != embeds_.cend() && it->holder) return it->data;
    return prt::embedOf(format);
}

QSizeF PageTextEdit::embedSize(const Embed& embed) const {
    const QTextDocument* doc = document();
    // The document margin is 12, so a text width of 400 leaves 400 - 24 - 4 = 372. The floor of 40
    // keeps the result positive in a very narrow field and when no text width is set, which Qt
    // reports as -1.
    const qreal available = std::max<qreal>(40, doc->textWidth() - 2 * doc->documentMargin() - 4);
    const int width = int(std::min<qreal>(kMaxEmbedWidth, available));
    if (embed.rule) return QSizeF(width, 17);
    // The room of a view still to be made: a picture's frame.
    if (!embed.view) return QSizeF(std::min(width, kPendingEmbedWidth), kPendingEmbedHeight);
    // The size a layout would give the view: its hint within its own limits.
    const QWidget* view = embed.view;
    QSize hint = view->sizeHint();
    // A view with no hint of its own gets the full width and a height of 200.
    if (!hint.isValid()) hint = QSize(width, 200);
    hint = hint.expandedTo(view->minimumSize()).boundedTo(view->maximumSize());
    // Scales the height with the width: a hint of 744 by 500 in a width of 372 becomes 372 by 500
    // * 372 / 744 = 250. Multiplying first matters, since in whole numbers 372 / 744 would be 0.
    if (hint.width() > width)
        hint = QSize(width, hint.height() * width / std::max(1, hint.width()));
    // The cap on the height comes after the scaling and does not narrow the width, so a very tall
    // view ends up with other proportions than its hint.
    return QSizeF(hint.boundedTo(QSize(width, kMaxEmbedHeight)));
}

// The layout calls this for each embed character it meets. Records are created here on first
// sight, so loading, pasting and undo need no pass of their own to register embeds.
QSizeF PageTextEdit::intrinsicSize(QTextDocument*, int position, const QTextFormat& format) {
    // A character with the object type but no embed data takes no room and gets no record.
    if (!format.hasProperty(prt::kEmbed)) return {0, 0};
    Embed& embed = embedAt(format.toCharFormat(), position);
    // Painting shapes lines again and asks here too: the view is measured only when it is new,
    // when the text's width changed or when it asked for a new layout, so the size handed out
    // is always the one the text was laid out with.
    const qreal width = document()->textWidth();
    if (embed.stale || embed.measuredFor != width) {
        embed.size = embedSize(embed);
        embed.measuredFor = width;
        embed.stale = false;
    }
    return embed.size;
}

void PageTextEdit::drawObject(QPainter*, const QRectF&, QTextDocument*, int, const QTextFormat&) {
    // Embeds are widgets placed over their rectangles; literal characters are invisible.
}

// Tells whether the character at `position` is still this very embed. The key is compared as well,
// since after an edit another embed may stand in the same place.
bool PageTextEdit::holdsEmbed(int position, int key) const {
    // characterCount() includes the document's final line end: for two letters and an embed it is
    // 4, and the last position that can hold an embed is 2.
    if (position < 0 || position >= document()->characterCount() - 1 ||
        document()->characterAt(position) != QChar::ObjectReplacementCharacter) {
        return false;
    }
    QTextCursor probe(const_cast<QTextDocument*>(document()));
    // A cursor's format is that of the character before it, so an embed at position 5 is read from
    // position 6.
    probe.setPosition(position + 1);
    const QTextCharFormat format = probe.charFormat();
    return prt::isEmbed(format) && format.property(prt::kEmbedKey).toInt() == key;
}

// Brings the holders in line with the text: drops records whose character is gone, moves the
// others over the gaps left for them, and makes views that have come near. It runs after layouts,
// scrolls and resizes, and therefore sets a geometry only where it differs.
void PageTextEdit::placeEmbedViews() {
    // Turns document coordinates into viewport ones: with the bar at 700, an embed at y = 900 in
    // the document is placed at 200.
    const QPoint offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    // Views are made for the part in view and a screen above and below it.
    const QRect near =
        viewport()->rect().adjusted(0, -viewport()->height(), 0, viewport()->height());
    for (auto it = embeds_.begin(); it != embeds_.end();) {
        Embed& embed = *it;
        const int position = embed.at.position();
        // An embed no longer in the text loses its view.
        if (!embed.holder || (embed.made && !embed.view) || !holdsEmbed(position, it.key())) {
            dropEmbed(embed);
            views_.remove(it.key());
            it = embeds_.erase(it);
            continue;
        }
        const int key = it.key();
        // Moved on before the checks below, so that each `continue` leads to the next record;
        // `embed` still refers to the current one.
        ++it;
        const QTextBlock block = document()->findBlock(position);
        const QTextLayout* text = block.layout();
        if (!text) continue;
        const int inBlock = position - block.position();
        const QTextLine line = text->lineForTextPosition(inBlock);
        // A block that has not been laid out has no line to place the embed on. Its holder stays
        // where it is until a later call.
        if (!line.isValid()) continue;
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        // An embed stands on the line's baseline. For a block at 100 with its line at 0, an ascent
        // of 210 and an embed 200 high, the top is 100 + 0 + 210 - 200 = 110.
        const QPointF topLeft(origin.x() + line.cursorToX(inBlock),
                              origin.y() + line.y() + line.ascent() - embed.size.height());
        const QRect geometry(topLeft.toPoint() + offset, embed.size.toSize());
        if (embed.holder->geometry() != geometry) embed.holder->setGeometry(geometry);
        // In a viewport 600 high, `near` reaches from -600 to 1200. A holder at 1500 keeps its
        // provisional size until scrolling brings it closer.
        if (!embed.made && geometry.intersects(near)) {
            makeView(key, embed);
            // Measured again once it is there: the text makes room for it if it needs other.
            embedLayoutRequested(key);
        }
    }
    // A holder created later stands above its older siblings, so the search marks are lifted over
    // the pictures again.
    if (auto* overlay = viewport()->findChild<PageSearchHighlight*>()) overlay->raise();
}

// One view can ask many times while it settles, and the request can come while the text itself is
// being laid out. Keys are therefore collected and handled in one queued pass, after the current
// call has returned.
void PageTextEdit::embedLayoutRequested(int key) {
    resized_.insert(key);
    if (relayoutQueued_) return;
    relayoutQueued_ = true;
    QMetaObject::invokeMethod(this, &PageTextEdit::relayoutResizedEmbeds, Qt::QueuedConnection);
}

void PageTextEdit::relayoutResizedEmbeds() {
    // The flag goes down and the set is emptied before the loop, so a request made during the loop
    // queues a pass of its own and does not change the set being walked.
    relayoutQueued_ = false;
    const QSet<int> keys = std::exchange(resized_, {});
    for (const int key : keys) {
        const auto it = embeds_.find(key);
        if (it == embeds_.end() || !it->holder || !it->view) continue;
        const int position = it->at.position();
        // An unchanged size costs no layout. This is also what lets the circle of request, layout
        // and placing come to rest once a view has settled.
        if (!holdsEmbed(position, key) || embedSize(*it) == it->size) continue;
        // Both steps are needed. The dirty mark makes the document lay this character out again,
        // and the flag makes intrinsicSize() measure the view then; without it the old size would
        // be handed out for an unchanged text width.
        it->stale = true;
        document()->markContentsDirty(position, 1);
    }
}

void PageTextEdit::scrollContentsBy(int dx, int dy) {
    QTextEdit::scrollContentsBy(dx, dy);
    // Scrolling is what brings waiting embeds near, so this call also makes their views.
    placeEmbedViews();
}

void PageTextEdit::resizeEvent(QResizeEvent* event) {
    // The margins go first, so that the base class lays the text out for the narrowed viewport.
    fitContentWidth();
    QTextEdit::resizeEvent(event);
    placeEmbedViews();
}

void PageTextEdit::fitContentWidth() {
    // Centres the text in a wide field. A spare width of 101 becomes 50 on the left and 51 on the
    // right, so no pixel is lost; a field within the limit gets no margins.
    const int spare = std::max(0, width() - kMaxContentWidth - 2 * frameWidth());
    setViewportMargins(spare / 2, 0, spare - spare / 2, 0);
}

bool PageTextEdit::handleEnter() {
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    Json line = prt::lineAttributes(block);
    const QString style = prt::blockStyle(line);
    // Enter on an empty list, quote or code line ends the style.
    if (!cursor.hasSelection() && block.length() == 1 && isListLike(style)) {
        // A block's length counts its own line end, so 1 means empty. The line loses its style
        // where it stands and no new line is added.
        line.erase("block");
        line.erase("checked");
        line.erase("indent");
        prt::setLineAttributes(cursor, block, block, line);
        return true;
    }
    // The removal, the new line and its style form one undo step.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    Json next = line;
    // Checked after the selection is removed. Enter at the end of a heading goes on in ordinary
    // text, while Enter in the middle leaves both halves as headings. A new checklist line always
    // starts unchecked.
    if (cursor.atBlockEnd()) next.erase("heading");
    next.erase("checked");
    const QTextCharFormat typing = cursor.charFormat();
    cursor.insertBlock();
    prt::setLineAttributes(cursor, cursor.block(), cursor.block(), next);
    // Carries the inline style over, so bold typing stays bold on the next line. It does not
    // happen after an embed, whose format describes an object and not text, nor in a line that
    // stays a heading.
    if (typing.objectType() != prt::kObjectType && !next.contains("heading")) {
        cursor.setCharFormat(prt::charFormat(prt::inlineAttributes(typing), next));
    }
    cursor.endEditBlock();
    // `cursor` is a copy; without this the visible caret would not take over its place and format.
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

// At the start of a styled line, Backspace takes the style off instead of joining the line to the
// one above. With the attributes gone, a second press returns false here and QTextEdit joins the
// lines. A selection is left to QTextEdit too.
bool PageTextEdit::handleBackspace() {
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || !cursor.atBlockStart()) return false;
    Json line = prt::lineAttributes(cursor.block());
    if (!line.contains("block") && !line.contains("heading") && !line.contains("indent")) {
        return false;
    }
    line.erase("block");
    line.erase("heading");
    line.erase("checked");
    line.erase("indent");
    prt::setLineAttributes(cursor, cursor.block(), cursor.block(), line);
    return true;
}

// The first selected line decides: if it is not a list line the answer is false and the key goes
// on to QTextEdit. In a list the key is taken even when the level cannot change.
bool PageTextEdit::handleTab(bool outdent) {
    QTextCursor cursor = textCursor();
    const QTextBlock first = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    Json line = prt::lineAttributes(first);
    const QString style = prt::blockStyle(line);
    if (style != QLatin1String("ul") && style != QLatin1String("ol") &&
        style != QLatin1String("cl")) {
        return false;
    }
    const int indent = prt::indentLevel(line);
    // Level 2 becomes 3 or 1; 0 stays 0 when moved out and 8 stays 8 when moved in. Level 0 is
    // stored by leaving the member out, so an unindented line has one form only.
    const int next = std::clamp(indent + (outdent ? -1 : 1), 0, 8);
    if (next == 0) {
        line.erase("indent");
    } else {
        line["indent"] = next;
    }
    prt::setLineAttributes(cursor, first, last, line);
    return true;
}

// QKeySequence's standard keys follow the platform, so this is Command+B on macOS and Ctrl+B
// elsewhere. An empty string means that the key sets no style.
QString PageTextEdit::inlineStyleOf(const QKeyEvent* event) {
    if (event->matches(QKeySequence::Bold)) return QStringLiteral("b");
    if (event->matches(QKeySequence::Italic)) return QStringLiteral("i");
    if (event->matches(QKeySequence::Underline)) return QStringLiteral("u");
    return QString();
}

bool PageTextEdit::event(QEvent* event) {
    // The style keys belong to the text while it is edited, before any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride && !isReadOnly() &&
        !inlineStyleOf(static_cast<QKeyEvent*>(event)).isEmpty()) {
        // Accepting this event makes Qt send the key on as an ordinary press, which
        // keyPressEvent() turns into inlineStyleKey; otherwise a window shortcut on the same key
        // would take it.
        event->accept();
        return true;
    }
    return QTextEdit::event(event);
}

void PageTextEdit::keyPressEvent(QKeyEvent* event) {
    // Tab belongs to the text; Ctrl+Tab and Ctrl+Shift+Tab take the keyboard out of it, to the
    // next or the previous control.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        (event->modifiers() & Qt::ControlModifier)) {
        // Shift+Tab can arrive as Backtab or as Tab with Shift; both count as going back.
        const bool forward =
            event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier);
        // Names QWidget's version on purpose: QTextEdit's own refuses to give up the focus while
        // its text can be edited and Tab belongs to it.
        if (QWidget::focusNextPrevChild(forward)) {
            event->accept();
            return;
        }
    }
    // Ctrl+Return follows the link the caret is in, as Ctrl and a click do.
    if (followsLinks_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        // With no link at the caret the key is not taken here and goes through the checks below.
        if (const QString target = linkAtCaret(); !target.isEmpty()) {
            event->accept();
            emit linkActivated(target);
            return;
        }
    }
    if (!isReadOnly()) {
        if (const QString style = inlineStyleOf(event); !style.isEmpty()) {
            event->accept();
            emit inlineStyleKey(style);
            return;
        }
        // Shift and the keypad do not count as modifiers, so Shift+Enter adds a line just as Enter
        // does, while Ctrl+Enter goes past these handlers.
        const bool plain = !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
        if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            handleEnter()) {
            return;
        }
        if (plain && event->key() == Qt::Key_Backspace && handleBackspace()) return;
        if (event->key() == Qt::Key_Tab && plain && handleTab(false)) return;
        if (event->key() == Qt::Key_Backtab && handleTab(true)) return;
        // Only for keys that put a visible character in. Keys such as Backspace can carry a
        // control character as their text, and for those the typing format must stay as it is.
        if (!event->text().isEmpty() && event->text().at(0).isPrint()) leaveLinkEnd();
    }
    QTextEdit::keyPressEvent(event);
}

// Looks at the character after the caret first and then at the one before, so the caret counts as
// in a link at either end of it. Where two links touch, the one that follows wins.
QString PageTextEdit::linkAtCaret() const {
    QTextCursor cursor(document());
    cursor.setPosition(textCursor().position());
    // A cursor's character format is the one of the character before it.
    if (!cursor.atBlockEnd()) {
        QTextCursor next(cursor);
        next.movePosition(QTextCursor::NextCharacter);
        const QString after = prt::linkAddress(prt::inlineAttributes(next.charFormat()));
        if (!after.isEmpty()) return after;
    }
    // At the start of a line the character before the caret belongs to the line above, whose link
    // must not count.
    if (cursor.atBlockStart()) return {};
    return prt::linkAddress(prt::inlineAttributes(cursor.charFormat()));
}

// With the caret behind the last letter of a link and a plain space after it, the next letter
// typed stays out of the link. Between two letters of the same link nothing changes, so the link
// can still be edited from within.
void PageTextEdit::leaveLinkEnd() {
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || cursor.atBlockStart()) return;
    // Typed text takes the format of the character before the caret: at a link's end it would
    // extend the link.
    const Json before = prt::inlineAttributes(cursor.charFormat());
    if (!before.contains("a")) return;
    if (!cursor.atBlockEnd()) {
        QTextCursor next(cursor);
        next.movePosition(QTextCursor::NextCharacter);
        const Json after = prt::inlineAttributes(next.charFormat());
        if (after.contains("a") && after.at("a") == before.at("a")) return;  // inside the link
    }
    // Only the link is taken out; bold and the other inline styles go on into the typed text.
    Json plain = before;
    plain.erase("a");
    setCurrentCharFormat(prt::charFormat(plain, prt::lineAttributes(cursor.block())));
}

void PageTextEdit::mousePressEvent(QMouseEvent* event) {
    // Kept for every press, so that mouseReleaseEvent() can tell a click from a drag.
    pressPosition_ = event->position().toPoint();
    if (!isReadOnly() && event->button() == Qt::LeftButton) {
        // checkBoxAt() works in document coordinates, so the scroll offset is added to the
        // position in the viewport.
        const QPointF at = event->position() +
                           QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
        const QTextBlock block = checkBoxAt(at);
        Json line = prt::lineAttributes(block);
        if (block.isValid()) {
            // The box flips on the press, and the event does not reach QTextEdit, so the caret
            // stays where it was.
            line["checked"] = !prt::isChecked(line);
            QTextCursor cursor(block);
            prt::setLineAttributes(cursor, block, block, line);
            event->accept();
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

// Walks the lines from the top to the one under `at`, and stops as soon as a line begins below it.
// An invalid block means that no box was hit.
QTextBlock PageTextEdit::checkBoxAt(const QPointF& at) const {
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        if (rect.top() > at.y()) break;
        if (rect.bottom() < at.y()) continue;
        if (prt::blockStyle(prt::lineAttributes(block)) != QLatin1String("cl")) return {};
        const QTextLayout* text = block.layout();
        if (!text || text->lineCount() == 0) return {};
        // The box stands just before the first line's text, as high as that line.
        const QTextLine first = text->lineAt(0);
        const qreal textStart = rect.left() + first.x();
        const qreal size = first.height();
        const QRectF box(textStart - size - 4, rect.top() + first.y(), size + 4, size);
        return box.contains(at) ? block : QTextBlock();
    }
    return {};
}

void PageTextEdit::mouseReleaseEvent(QMouseEvent* event) {
    QTextEdit::mouseReleaseEvent(event);
    if (!followsLinks_ || event->button() != Qt::LeftButton) return;
    // A hand seldom stays quite still: 3 across and 1 down still is a click, 3 and 2 is a drag
    // that selects text.
    if ((event->position().toPoint() - pressPosition_).manhattanLength() > 4) return;
    // In text that can be edited a plain click sets the caret, so following a link needs Ctrl; in
    // read-only text the click alone is enough.
    if (!isReadOnly() && !(event->modifiers() & Qt::ControlModifier)) return;
    const QString target = anchorAt(event->position().toPoint());
    if (!target.isEmpty()) emit linkActivated(target);
}

void PageTextEdit::mouseMoveEvent(QMouseEvent* event) {
    QTextEdit::mouseMoveEvent(event);
    if (!followsLinks_) return;
    // Repeats the conditions of mouseReleaseEvent(), so the hand shows where a click would follow
    // the link. Change the two together.
    const bool overLink = !anchorAt(event->position().toPoint()).isEmpty() &&
                          (isReadOnly() || (event->modifiers() & Qt::ControlModifier));
    viewport()->setCursor(overLink       ? Qt::PointingHandCursor
                          : isReadOnly() ? Qt::ArrowCursor
                                         : Qt::IBeamCursor);
}

void PageTextEdit::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    // Quote lines carry a bar on their left.
    QPainter painter(viewport());
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (prt::blockStyle(prt::lineAttributes(block)) != QLatin1String("quote")) continue;
        const QRectF rect = layout->blockBoundingRect(block).translated(offset);
        if (rect.bottom() < 0 || rect.top() > viewport()->height()) continue;
        // Inset by 2 within the block: for a quote at left 12 and top 50, 30 high, the bar covers
        // x 14 to 17 and y 52 to 78.
        painter.fillRect(QRectF(rect.left() + 2, rect.top() + 2, 3, rect.height() - 4),
                         QColor::fromRgb(theme::kOutline));
    }
}

// Puts the selection up in two forms: plain text for other programs, and page content under this
// editor's own type, which insertFromMimeData() tries first because it keeps styles and embeds.
QMimeData* PageTextEdit::createMimeDataFromSelection() const {
    auto* data = new QMimeData();
    const QTextCursor cursor = textCursor();
    QString plain = cursor.selectedText();
    // Qt marks the end of a paragraph in selectedText() with U+2029, which other programs would
    // not show as a line break. Embeds have no plain text, so their placeholder characters are
    // dropped.
    plain.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    plain.remove(QChar::ObjectReplacementCharacter);
    data->setText(plain);
    data->setData(QString::fromLatin1(kMimeType),
                  selectionContent(cursor, publicPicturesOnly_).toUtf8());
    return data;
}

bool PageTextEdit::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasFormat(QString::fromLatin1(kMimeType)) || source->hasText();
}

void PageTextEdit::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly()) return;
    QTextCursor cursor = textCursor();
    const QByteArray copied = source->data(QString::fromLatin1(kMimeType));
    // Any program can put data under this type, so its size is limited before it is decoded.
    // Content that is too large or raises an Error falls through to the plain text below.
    if (!copied.isEmpty() && copied.size() <= kMaxPastedContentBytes) {
        try {
            PageDocument page = PageContent::decode(textFromUtf8(copied));
            // Decoded and loaded apart from the text being edited, so a failure up to this point
            // leaves that text untouched.
            QTextDocument copy;
            prt::load(copy, page);
            page.close();
            // A copy within one line carries no line break of its own.
            QTextCursor all(&copy);
            all.select(QTextCursor::Document);
            cursor.beginEditBlock();
            cursor.insertFragment(QTextDocumentFragment(all));
            // Inside the edit block, so that one undo takes back the insertion and the work on the
            // lists together.
            prt::relist(*document());
            cursor.endEditBlock();
            setTextCursor(cursor);
            return;
        } catch (const Error&) {
        }
    }
    if (source->hasText()) cursor.insertText(source->text());
    setTextCursor(cursor);
}

// ---------------------------------------------------------------------------------------------

PageDocumentEditor::PageDocumentEditor(QString text, PageDocumentEditorOptions options,
                                       QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    urlOpener_ = [](const QUrl& url) { launchExternalUrl(url.toString(QUrl::FullyEncoded)); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    edit_ = new PageTextEdit();
    edit_->setObjectName(options_.editorKey.isEmpty() ? QStringLiteral("page-content-field")
                                                      : options_.editorKey);
    edit_->setEmbedViewFactory([this](const Json& embed) { return embedView(embed); });
    edit_->setPublicPicturesOnly(options_.publicPicturesOnly);
    connect(edit_, &PageTextEdit::linkActivated, this, &PageDocumentEditor::openLink);
    connect(edit_, &PageTextEdit::inlineStyleKey, this,
            [this](const QString& key) { toggleInline(key.toStdString()); });

    if (!options_.compact) {
        toolbar_ = new QWidget();
        toolbar_->setObjectName(QStringLiteral("document-toolbar"));
        auto* row = new QHBoxLayout(toolbar_);
        row->setContentsMargins(8, 4, 8, 4);
        // One row at any width: the tools that do not fit go into the row's more menu.
        tools_ = new ToolRow(QStringLiteral("document-more"));
        nameIconButton(tools_->moreButton(),
                       i18n::tr(QStringLiteral("document_editor.toolbar.more")));
        buildToolbar();
        row->addWidget(tools_, 1, Qt::AlignTop);
        if (options_.pickImages) {
            imageButton_ = makeIconButton(QStringLiteral("add_photo_alternate"),
                                          i18n::tr(QStringLiteral("document_editor.image")));
            imageButton_->setObjectName(QStringLiteral("document-image"));
            imageSpinner_ = new Spinner(20, imageButton_);
            imageSpinner_->hide();
            connect(imageButton_, &QToolButton::clicked, this, [this] { insertImages(); });
            row->addWidget(imageButton_, 0, Qt::AlignTop);
        }
        column->addWidget(toolbar_);
        auto* divider = new QFrame();
        divider->setObjectName(QStringLiteral("document-divider"));
        divider->setFixedHeight(1);
        divider->setStyleSheet(
            QStringLiteral("background: %1;").arg(QColor::fromRgb(theme::kOutline).name()));
        column->addWidget(divider);
    } else {
        // A compact field is only for looking at: no links, no selection and no keyboard focus. It
        // has no toolbar either, which is why `toolbar_`, `tools_` and `imageButton_` are tested
        // before use.
        edit_->setCompact(true);
        edit_->setFollowsLinks(false);
        edit_->setTextInteractionFlags(Qt::NoTextInteraction);
        edit_->setFocusPolicy(Qt::NoFocus);
    }

    stack_ = new QStackedWidget();
    stack_->addWidget(edit_);
    invalid_ = new QLabel(i18n::tr(QStringLiteral("document_editor.invalid_document")));
    invalid_->setObjectName(QStringLiteral("document-invalid"));
    invalid_->setAlignment(Qt::AlignCenter);
    invalid_->setWordWrap(true);
    theme::setTextRole(invalid_, theme::TextRole::secondary);
    stack_->addWidget(invalid_);
    column->addWidget(stack_, 1);

    // Texts are set once when the widgets are built, so they must be set again for a new language.
    // For the tools the translation keys are kept, since a translated tooltip does not lead back
    // to its key.
    connect(&translations(), &TranslationService::localeChanged, this, [this] {
        for (auto it = tooltipKeys_.cbegin(); it != tooltipKeys_.cend(); ++it) {
            it.key()->setToolTip(i18n::tr(it.value()));
        }
        if (imageButton_)
            imageButton_->setToolTip(i18n::tr(QStringLiteral("document_editor.image")));
        if (tools_)
            nameIconButton(tools_->moreButton(),
                           i18n::tr(QStringLiteral("document_editor.toolbar.more")));
        invalid_->setText(i18n::tr(QStringLiteral("document_editor.invalid_document")));
    });
    highlight_ = new PageSearchHighlight(edit_, options_.highlightKeywords);
    connect(edit_->document(), &QTextDocument::contentsChanged, this,
            &PageDocumentEditor::onContentsChanged);
    connect(edit_, &QTextEdit::cursorPositionChanged, this, &PageDocumentEditor::updateToolbar);
    connect(edit_, &QTextEdit::currentCharFormatChanged, this, &PageDocumentEditor::updateToolbar);
    // Must stay last: reload() ends in render(), which uses the stack, the label and the toolbar
    // built above.
    reload(text);
}

void PageDocumentEditor::buildToolbar() {
    // `key` becomes the button's object name, by which chooseHeading() finds the heading button;
    // `tipKey` is remembered so that the tooltip can follow the language.
    const auto add = [&](const QString& icon, const QString& tipKey, const QString& key) {
        QToolButton* button = makeIconButton(icon, i18n::tr(tipKey));
        button->setObjectName(key);
        tooltipKeys_.insert(button, tipKey);
        tools_->addButton(button);
        return button;
    };
    QToolButton* undo = add(QStringLiteral("undo"), QStringLiteral("document_editor.toolbar.undo"),
                            QStringLiteral("document-undo"));
    connect(undo, &QToolButton::clicked, edit_, &QTextEdit::undo);
    QToolButton* redo = add(QStringLiteral("redo"), QStringLiteral("document_editor.toolbar.redo"),
                            QStringLiteral("document-redo"));
    connect(redo, &QToolButton::clicked, edit_, &QTextEdit::redo);
    connect(edit_, &QTextEdit::undoAvailable, undo, &QWidget::setEnabled);
    connect(edit_, &QTextEdit::redoAvailable, redo, &QWidget::setEnabled);
    // The availability signals come only when something changes, so before the first edit both
    // buttons have to be switched off by hand.
    undo->setEnabled(false);
    redo->setEnabled(false);
    QToolButton* heading =
        add(QStringLiteral("title"), QStringLiteral("document_editor.toolbar.heading"),
            QStringLiteral("document-heading"));
    connect(heading, &QToolButton::clicked, this, [this] { chooseHeading(); });

    // One row for each checkable button, with either `inlineKey` or `lineStyle` set. `name` does
    // three jobs: "bold" gives the tooltip key document_editor.toolbar.bold, the object name
    // document-bold and the key in `toggles_`. updateToolbar() looks buttons up by that last one
    // and uses the result unchecked, so a renamed row must be renamed there too.
    struct Toggle {
        const char* name;
        const char* icon;
        const char* inlineKey;  // or null for a line style
        const char* lineStyle;
    };
    static const Toggle toggles[] = {
        {"bold", "format_bold", "b", nullptr},
        {"italic", "format_italic", "i", nullptr},
        {"underline", "format_underlined", "u", nullptr},
        {"strike", "strikethrough_s", "s", nullptr},
        {"list", "format_list_bulleted", nullptr, "ul"},
        {"numbered", "format_list_numbered", nullptr, "ol"},
        {"checklist", "checklist", nullptr, "cl"},
        {"quote", "format_quote", nullptr, "quote"},
        {"code", "code", nullptr, "code"},
    };
    for (const Toggle& toggle : toggles) {
        const QString name = QLatin1String(toggle.name);
        QToolButton* button =
            add(QLatin1String(toggle.icon), QStringLiteral("document_editor.toolbar.") + name,
                QStringLiteral("document-") + name);
        // A click flips such a button by itself; updateToolbar() then sets it from the text, which
        // has the last word.
        button->setCheckable(true);
        toggles_.insert(name, button);
        if (toggle.inlineKey) {
            const std::string key = toggle.inlineKey;
            connect(button, &QToolButton::clicked, this, [this, key] { toggleInline(key); });
        } else {
            const QString style = QLatin1String(toggle.lineStyle);
            connect(button, &QToolButton::clicked, this, [this, style] { toggleLine(style); });
        }
    }
    QToolButton* link =
        add(QStringLiteral("public"), QStringLiteral("document_editor.toolbar.link"),
            QStringLiteral("document-link"));
    connect(link, &QToolButton::clicked, this, [this] { editLink(); });
    if (options_.onOpenWikiLink) {
        QToolButton* wiki =
            add(QStringLiteral("insert_link"), QStringLiteral("document_editor.wiki"),
                QStringLiteral("document-wiki"));
        connect(wiki, &QToolButton::clicked, this, [this] { insertWikiLink(); });
    }
}

void PageDocumentEditor::setText(const QString& text) {
    // onContentsChanged() records the user's own edits here as well. An owner that hands the text
    // from `changed` straight back therefore causes no reload, which would lose the caret and the
    // undo history.
    if (text == lastExternalText_) return;
    reload(text);
}

void PageDocumentEditor::reload(const QString& text) {
    lastExternalText_ = text;
    // Tells waiting dialogs and picks that the text they were started for has been replaced, so
    // they drop their answer instead of putting it at a place in another page.
    ++generation_;
    loading_ = true;
    try {
        PageDocument document = PageContent::decode(text);
        QTextDocument* target = edit_->document();
        // Switching undo off clears the history, so undo cannot lead from the new page back into
        // the one before it.
        target->setUndoRedoEnabled(false);
        edit_->clearEmbedViews();
        prt::load(*target, document);
        target->setUndoRedoEnabled(true);
        // A loaded page opens at its start.
        QTextCursor start(target);
        edit_->setTextCursor(start);
        edit_->verticalScrollBar()->setValue(0);
        // Encoded afresh instead of kept as `text`, since one page can be written in more than one
        // way. onContentsChanged() compares with its own encoding, and a difference of spelling
        // alone must not count as an edit.
        lastEncoding_ = PageContent::encode(document);
        document.close();
        hasDocument_ = true;
    } catch (const Error&) {
        // The field is hidden behind the label, and onContentsChanged() stays silent while this is
        // false, so text that cannot be decoded is not replaced through `changed`.
        hasDocument_ = false;
    }
    loading_ = false;
    render();
}

void PageDocumentEditor::render() {
    stack_->setCurrentWidget(hasDocument_ ? static_cast<QWidget*>(edit_) : invalid_);
    const bool readOnly = isReadOnly() || !hasDocument_;
    edit_->setReadOnly(readOnly);
    // (setReadOnly resets the interaction flags.)
    edit_->setTextInteractionFlags(options_.compact ? Qt::NoTextInteraction
                                   : readOnly       ? Qt::TextBrowserInteraction
                                                    : Qt::TextEditorInteraction);
    if (toolbar_) toolbar_->setVisible(!isReadOnly());
    updateToolbar();
}

void PageDocumentEditor::setReadOnly(bool readOnly) {
    if (readOnly == options_.readOnly) return;
    options_.readOnly = readOnly;
    if (readOnly && edit_->hasFocus()) edit_->clearFocus();
    render();
}

void PageDocumentEditor::setHighlightKeywords(QStringList keywords) {
    options_.highlightKeywords = keywords;
    highlight_->setKeywords(std::move(keywords));
}

void PageDocumentEditor::revealFirstHighlight() {
    // The waiting action belongs to the window and can outlive this editor, hence the guarded
    // pointer.
    QPointer<PageDocumentEditor> self(this);
    afterNextFrame(window(), [self] {
        if (!self || !self->edit_->isVisible()) return;
        const QList<QRectF> boxes = self->highlight_->boxes();
        if (boxes.isEmpty()) return;
        const QRectF first = boxes.first();
        const int height = self->edit_->viewport()->height();
        // A match already wholly in view stays where it is, so the page does not jump.
        if (first.top() >= 0 && first.bottom() <= height) return;
        QScrollBar* bar = self->edit_->verticalScrollBar();
        // Puts the match a third of the way down: with the bar at 200, a box at 900 and a height
        // of 600, the new value is 200 + 900 - 200 = 900, and the match then stands at 200.
        bar->setValue(bar->value() + int(first.top()) - height / 3);
    });
}

void PageDocumentEditor::onContentsChanged() {
    if (loading_ || isReadOnly() || !hasDocument_) return;
    PageDocument document = prt::read(*edit_->document(), [this](const QTextCharFormat& format) {
        return edit_->embedData(format);
    });
    const QString encoded = PageContent::encode(document);
    document.close();
    if (encoded == lastEncoding_) return;
    // Both are stored before the signal, because a receiver may call setText() with this very text
    // while it runs.
    lastEncoding_ = encoded;
    lastExternalText_ = encoded;
    emit changed(encoded);
}

void PageDocumentEditor::updateToolbar() {
    // Empty in a compact editor, which builds no toolbar.
    if (toggles_.isEmpty()) return;
    const QTextCursor cursor = edit_->textCursor();
    // This is the format the next letter would get, so a style switched on without a selection
    // shows at once, before any text carries it.
    const Json inline_ = prt::inlineAttributes(edit_->currentCharFormat());
    const Json line = prt::lineAttributes(cursor.block());
    const QString style = prt::blockStyle(line);
    const auto on = [&](const char* key) {
        const auto it = inline_.find(key);
        return it != inline_.end() && it->is_boolean() && it->get<bool>();
    };
    // setChecked() does not emit clicked, so showing the state here cannot set off toggleInline()
    // or toggleLine().
    toggles_.value(QStringLiteral("bold"))->setChecked(on("b"));
    toggles_.value(QStringLiteral("italic"))->setChecked(on("i"));
    toggles_.value(QStringLiteral("underline"))->setChecked(on("u"));
    toggles_.value(QStringLiteral("strike"))->setChecked(on("s"));
    toggles_.value(QStringLiteral("list"))->setChecked(style == QLatin1String("ul"));
    toggles_.value(QStringLiteral("numbered"))->setChecked(style == QLatin1String("ol"));
    toggles_.value(QStringLiteral("checklist"))->setChecked(style == QLatin1String("cl"));
    toggles_.value(QStringLiteral("quote"))->setChecked(style == QLatin1String("quote"));
    toggles_.value(QStringLiteral("code"))->setChecked(style == QLatin1String("code"));
}

void PageDocumentEditor::toggleInline(const std::string& key) {
    if (isReadOnly() || !hasDocument_) return;
    QTextCursor cursor = edit_->textCursor();
    const Json current = prt::inlineAttributes(edit_->currentCharFormat());
    // With "ab" bold and "cd" plain in one selection, the first click makes all four letters bold
    // and the second takes bold off all of them.
    bool allOn = true;
    if (cursor.hasSelection()) {
        // On when any selected text lacks the style.
        const int end = cursor.selectionEnd();
        for (QTextBlock block = edit_->document()->findBlock(cursor.selectionStart());
             block.isValid() && block.position() < end; block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // Skips pieces of the line that only touch the selection: for one from 5 to 9, a
                // fragment that ends at 5 or starts at 9 has no say.
                if (fragment.position() + fragment.length() <= cursor.selectionStart() ||
                    fragment.position() >= end) {
                    continue;
                }
                const Json attributes = prt::inlineAttributes(fragment.charFormat());
                if (attributes.value(key, Json()) != Json(true)) allOn = false;
            }
        }
        prt::setInlineAttribute(cursor, key, allOn ? Json() : Json(true));
    } else {
        // Without a selection only the format for typing changes; the text stays as it is.
        Json attributes = current;
        if (attributes.value(key, Json()) == Json(true)) {
            attributes.erase(key);
        } else {
            attributes[key] = true;
        }
        edit_->setCurrentCharFormat(
            prt::charFormat(attributes, prt::lineAttributes(cursor.block())));
    }
    edit_->setFocus();
    updateToolbar();
}

void PageDocumentEditor::toggleLine(const QString& style) {
    if (isReadOnly() || !hasDocument_) return;
    QTextCursor cursor = edit_->textCursor();
    QTextDocument* document = edit_->document();
    const QTextBlock first = document->findBlock(cursor.selectionStart());
    // A selection that ends at the very start of a line includes that line, since its end position
    // belongs to it.
    const QTextBlock last = document->findBlock(cursor.selectionEnd());
    // Works like the inline styles: the style comes off only if every selected line has it, and
    // otherwise goes onto all of them.
    bool all = true;
    for (QTextBlock block = first; block.isValid() && block.blockNumber() <= last.blockNumber();
         block = block.next()) {
        if (prt::blockStyle(prt::lineAttributes(block)) != style) all = false;
    }
    cursor.beginEditBlock();
    for (QTextBlock block = first; block.isValid() && block.blockNumber() <= last.blockNumber();
         block = block.next()) {
        Json line = prt::lineAttributes(block);
        line.erase("checked");
        if (all) {
            line.erase("block");
            line.erase("indent");
        } else {
            // A line is either a heading or in a line style, not both; setHeading() keeps the same
            // rule from its side. The check mark goes in both cases, so a line turned into a
            // checklist starts unchecked.
            line.erase("heading");
            line["block"] = style.toStdString();
        }
        prt::setLineAttributes(cursor, block, block, line);
    }
    cursor.endEditBlock();
    edit_->setFocus();
    updateToolbar();
}

void PageDocumentEditor::setHeading(int level) {
    if (isReadOnly() || !hasDocument_) return;
    QTextCursor cursor = edit_->textCursor();
    QTextDocument* document = edit_->document();
    const QTextBlock first = document->findBlock(cursor.selectionStart());
    const QTextBlock last = document->findBlock(cursor.selectionEnd());
    cursor.beginEditBlock();
    for (QTextBlock block = first; block.isValid() && block.blockNumber() <= last.blockNumber();
         block = block.next()) {
        const Json before = prt::lineAttributes(block);
        Json line = before;
        // Level 0 takes the heading off and leaves a list or quote style alone. Levels 1 to 6
        // replace that style along with its check mark and indent.
        if (level == 0) {
            line.erase("heading");
        } else {
            line["heading"] = level;
            line.erase("block");
            line.erase("checked");
            line.erase("indent");
        }
        // A line that has the style already stays as it is: undo would have nothing to take back.
        if (line != before) prt::setLineAttributes(cursor, block, block, line);
    }
    cursor.endEditBlock();
    edit_->setFocus();
}

QCoro::Task<void> PageDocumentEditor::chooseHeading() {
    QPointer<PageDocumentEditor> self(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("document-heading-menu"));
    addChoice(menu, QStringLiteral("0"),
              i18n::tr(QStringLiteral("document_editor.heading_normal")));
    for (int level = 1; level <= 6; ++level) {
        addChoice(menu, QString::number(level),
                  i18n::tr(QStringLiteral("document_editor.heading_level"),
                           {{QStringLiteral("level"), QString::number(level)}}));
    }
    // Under the heading button, or under the more button whose menu held it.
    QWidget* button =
        tools_ ? tools_->shownFor(findChild<QToolButton*>(QStringLiteral("document-heading")))
               : nullptr;
    const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos();
    const QString chosen = co_await choose(menu, at);
    bool picked = false;
    // toInt() also gives 0 when it fails, and 0 is a real choice here, ordinary text. The flag
    // keeps a menu closed without a number from clearing the heading.
    const int level = chosen.toInt(&picked);
    if (self && picked) setHeading(level);
}

QCoro::Task<void> PageDocumentEditor::editLink() {
    if (isReadOnly() || !hasDocument_) co_return;
    QPointer<PageDocumentEditor> self(this);
    const int generation = generation_;
    // A cursor and not two numbers: it moves along with edits made to the document while the
    // dialog is open.
    const QTextCursor remembered = edit_->textCursor();
    const Json current = prt::inlineAttributes(edit_->currentCharFormat());
    auto* dialog = new Dialog(this, i18n::tr(QStringLiteral("document_editor.link_title")));
    auto* field = new QLineEdit(prt::linkAddress(current));
    field->setObjectName(QStringLiteral("document-link-input"));
    field->setPlaceholderText(QStringLiteral("https://"));
    dialog->body()->addWidget(field);
    dialog->addButton(i18n::tr(QStringLiteral("common.cancel")), QVariant());
    QPushButton* apply = dialog->addButton(i18n::tr(QStringLiteral("document_editor.link")),
                                           QVariant(), ButtonStyle::filled, true);
    // addButton() ties a click to a fixed value, but the text is known only at the moment of the
    // click. That connection to the card is cut and replaced by one that answers with the field's
    // text; Enter clicks the default button and so takes the same way.
    QObject::disconnect(apply, &QPushButton::clicked, dialog->card(), nullptr);
    connect(apply, &QPushButton::clicked, dialog,
            [dialog, field] { dialog->finish(field->text()); });
    field->setFocus();
    const QVariant answer = co_await dialog->run();
    // Cancel answers with an invalid QVariant. An emptied field is a valid answer, and for
    // selected text it means that the link is taken off.
    if (!self || !answer.isValid() || isReadOnly() || generation != generation_) co_return;
    QTextCursor cursor(edit_->document());
    cursor.setPosition(remembered.selectionStart());
    cursor.setPosition(remembered.selectionEnd(), QTextCursor::KeepAnchor);
    const QString typed = answer.toString().trimmed();
    const QString target = linkTarget(typed);
    if (!cursor.hasSelection()) {
        if (target.isEmpty()) co_return;
        cursor.insertText(typed,
                          prt::charFormat(Json::object(), prt::lineAttributes(cursor.block())));
        cursor.setPosition(remembered.selectionStart(), QTextCursor::KeepAnchor);
    }
    prt::setInlineAttribute(cursor, "a", target.isEmpty() ? Json() : Json(target.toStdString()));
    edit_->setFocus();
}

QString PageDocumentEditor::linkTarget(const QString& typed) {
    const QString target = typed.trimmed();
    // An address typed without its scheme would make a link that leads nowhere: a mail address
    // ("ann@example.org") gets "mailto:", a web address ("example.org/a", "www.example.org")
    // "https://". Anything else, a scheme of its own included, stays as typed.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+-]*:"));
    static const QRegularExpression mail(QStringLiteral("^[^@/\\s:]+@[^@/\\s]+\\.[^@/\\s]+$"));
    static const QRegularExpression web(QStringLiteral("^[^/\\s.@][^/\\s@]*\\.[^/\\s@]+(/\\S*)?$"));
    if (scheme.match(target).hasMatch()) return target;
    if (mail.match(target).hasMatch()) return QStringLiteral("mailto:") + target;
    if (web.match(target).hasMatch()) return QStringLiteral("https://") + target;
    return target;
}

// "A/B c" becomes "wiki:A%2FB%20c": a slash, question mark or hash in a title must not split the
// address. The characters left alone are those of JavaScript's encodeURIComponent.
QString PageDocumentEditor::wikiTarget(const QString& title) {
    return QStringLiteral("wiki:") + QString::fromLatin1(QUrl::toPercentEncoding(title, "!*'()"));
}

void PageDocumentEditor::openLink(const QString& target) {
    const QUrl url(target, QUrl::TolerantMode);
    if (!url.isValid()) return;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("wiki")) {
        if (options_.onOpenWikiLink) {
            // Undoes wikiTarget(). Taking the path fully encoded means it is decoded exactly once,
            // so a title that itself contains "%20" comes back unchanged.
            options_.onOpenWikiLink(
                QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8()));
        }
        return;
    }
    // Only these three schemes are handed to the system. A link with another one, such as "file",
    // does nothing when activated.
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
        scheme == QLatin1String("mailto")) {
        urlOpener_(url);
    }
}

QCoro::Task<void> PageDocumentEditor::insertWikiLink() {
    if (isReadOnly() || !hasDocument_) co_return;
    QPointer<PageDocumentEditor> self(this);
    const int generation = generation_;
    // Plain numbers, because a cursor standing here would be pushed behind the inserted title, and
    // `start` has to mark its first letter afterwards.
    const int start = edit_->textCursor().selectionStart();
    const int end = edit_->textCursor().selectionEnd();
    auto* dialog = new Dialog(this, i18n::tr(QStringLiteral("document_editor.wiki")));
    dialog->setObjectName(QStringLiteral("document-wiki-dialog"));
    auto* field = new QLineEdit();
    field->setObjectName(QStringLiteral("document-wiki-input"));
    field->setPlaceholderText(i18n::tr(QStringLiteral("document_editor.page_title")));
    dialog->body()->addWidget(field);
    dialog->addButton(i18n::tr(QStringLiteral("common.cancel")), QVariant());
    QPushButton* link = dialog->addButton(i18n::tr(QStringLiteral("document_editor.link")),
                                          QVariant(), ButtonStyle::filled, true);
    link->setObjectName(QStringLiteral("document-wiki-submit"));
    QObject::disconnect(link, &QPushButton::clicked, dialog->card(), nullptr);
    connect(link, &QPushButton::clicked, dialog,
            [dialog, field] { dialog->finish(field->text()); });
    field->setFocus();
    const QVariant answer = co_await dialog->run();
    if (!self || isReadOnly() || generation != generation_ || !answer.isValid()) co_return;
    const QString title = answer.toString().trimmed();
    if (title.isEmpty()) co_return;
    QTextCursor cursor(edit_->document());
    cursor.beginEditBlock();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    const QTextCharFormat typing = edit_->currentCharFormat();
    // Replaces the selection, if there is one, and keeps the current inline style. With `start` at
    // 10 and the title "Home", the link then covers 10 to 14 and the caret ends at 14, with
    // nothing selected.
    cursor.insertText(
        title, prt::charFormat(prt::inlineAttributes(typing), prt::lineAttributes(cursor.block())));
    cursor.setPosition(start);
    cursor.setPosition(start + int(title.size()), QTextCursor::KeepAnchor);
    prt::setInlineAttribute(cursor, "a", Json(wikiTarget(title).toStdString()));
    cursor.endEditBlock();
    cursor.setPosition(start + int(title.size()));
    edit_->setTextCursor(cursor);
    edit_->setFocus();
}

void PageDocumentEditor::setBusy(bool busy) {
    // Set before the test for a button, since insertImages() relies on this flag to refuse a
    // second pick while one is running.
    busy_ = busy;
    if (!imageButton_) return;
    imageButton_->setEnabled(!busy);
    imageButton_->setIcon(busy ? QIcon()
                               : material_icons::icon(QStringLiteral("add_photo_alternate")));
    if (busy) {
        const QSize size = imageSpinner_->sizeHint();
        // Centres the spinner in the place of the icon: in a button 40 wide, a spinner 20 wide
        // starts at 10.
        imageSpinner_->move((imageButton_->width() - size.width()) / 2,
                            (imageButton_->height() - size.height()) / 2);
    }
    imageSpinner_->setVisible(busy);
}

QCoro::Task<void> PageDocumentEditor::insertImages() {
    if (isReadOnly() || busy_ || !hasDocument_ || !options_.pickImages) co_return;
    QPointer<PageDocumentEditor> self(this);
    const int generation = generation_;
    setBusy(true);
    QStringList sources;
    bool picked = false;
    // A pick that fails counts as no pick at all. The exception must not leave the coroutine, or
    // the button would stay disabled with its spinner showing.
    try {
        sources = co_await options_.pickImages();
        picked = true;
    } catch (...) {
    }
    if (!self) co_return;
    if (picked && !isReadOnly() && generation == generation_ && hasDocument_) {
        for (const QString& source : std::as_const(sources)) {
            QTextCursor cursor = edit_->textCursor();
            // Each picture has its own edit block, so undo takes several picked pictures back one
            // at a time.
            cursor.beginEditBlock();
            cursor.removeSelectedText();
            // The image stands on a line of its own.
            if (!cursor.atBlockStart()) cursor.insertBlock();
            Json data = Json::object();
            data["source"] = source.toStdString();
            const Json embed = PageDocument::embed(QStringLiteral("image"), false, data);
            const int start = cursor.position();
            const Json line = prt::lineAttributes(cursor.block());
            cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                              prt::embedFormat(embed, Json::object(), prt::nextEmbedKey()));
            // The line after the picture takes over the style of the line the picture was put in,
            // so a list goes on below it. Only then is the picture's own line cleared of that
            // style.
            cursor.insertBlock();
            const QTextBlock imageLine = edit_->document()->findBlock(start);
            if (!line.empty()) prt::setLineAttributes(cursor, imageLine, imageLine, Json::object());
            cursor.endEditBlock();
            // The picture is at `start` and its line end at `start + 1`, so the next line begins
            // at `start + 2`. The next picture of the same pick goes in there.
            cursor.setPosition(start + 2);
            edit_->setTextCursor(cursor);
        }
        edit_->setFocus();
    }
    setBusy(false);
}

QWidget* PageDocumentEditor::embedView(const Json& embed) {
    const std::string type = embed.value("_type", std::string());
    if (type == "hr") return new RuleView();
    const QString source = textMember(embed, "source").value_or(QString());
    const QUrl url(source, QUrl::TolerantMode);
    // An empty source is let through to the builder, while one that is written but does not parse
    // as an address gets the broken picture.
    if (type != "image" || (!source.isEmpty() && !url.isValid()) || !options_.imageBuilder) {
        return brokenImage();
    }
    // Either is enough: the rule of this editor for all its pictures, or the mark that a single
    // picture brought along from where it was copied.
    const bool publicOnly =
        options_.publicPicturesOnly || embed.value(PageTextEdit::kPublicOnlyMember, Json()) == true;
    QWidget* view = options_.imageBuilder(url, textMember(embed, "title"), textMember(embed, "alt"),
                                          publicOnly);
    return view ? view : brokenImage();
}

}  // namespace vellumby

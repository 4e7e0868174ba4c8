/*
 * Draws the assistant chat and passes the user's gestures to an AiChatController, which holds the
 * conversation and the state of the request. The widgets are built once in the constructor; after
 * that, the controller's changed signal leads to render, which sets pages, visibility and enabled
 * states from the controller's current values. Message widgets are the part made while running,
 * and they are reused as long as the conversation merely grows. Texts in the interface's language
 * are registered through keepTranslated and applied again when the locale changes. Coroutines
 * started from clicks are not awaited; they run on by themselves.
 */
#include "ui/ai/ai_chat_repository_view.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/ai/ai_chat_message_widget.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/dialog.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"
#include "widgets/tasks/growing_text_edit.h"

namespace vellumby {

namespace {

// Shared by the clear button's row, the conversation and the input bar, so that their edges line
// up in a wide window.
constexpr int kMaxContentWidth = 820;

QLabel* textLabel(const QString& text, theme::TextRole role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    theme::setTextRole(label, role);
    return label;
}

// A row that keeps `content` at most `maxWidth` wide, centred.
QWidget* centred(QWidget* content, int maxWidth) {
    auto* holder = new QWidget();
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    // The maximum width works together with the stretches of 1, 1000 and 1. In a holder 1200 wide,
    // content limited to 820 leaves 380, about 190 on either side; in one 500 wide the content
    // takes nearly everything.
    content->setMaximumWidth(maxWidth);
    row->addStretch(1);
    row->addWidget(content, 1000);
    row->addStretch(1);
    return holder;
}

}  // namespace

// The controller is a child of the view and is destroyed with it. Both pages are built before the
// first render, because render reaches into the widgets of the online page, and the signals are
// connected before start, so that nothing the loads announce is missed.
AiChatRepositoryView::AiChatRepositoryView(RepositoryScope scope,
                                           std::shared_ptr<OnlineAppServices> services,
                                           std::shared_ptr<DevicePreferences> preferences,
                                           AiChatController::LinkTelegram linkTelegram,
                                           std::shared_ptr<const Clock> clock, QWidget* parent)
    : QWidget(parent),
      controller_(new AiChatController(std::move(scope), std::move(services),
                                       std::move(preferences), std::move(clock), this)),
      linkTelegram_(std::move(linkTelegram)) {
    setObjectName(QStringLiteral("ai-chat"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);

    // The page shown instead of the chat while the controller finds no available assistant. Its
    // stretches at top and bottom keep the icon and the texts in the middle.
    offline_ = new QWidget(pages_);
    offline_->setObjectName(QStringLiteral("ai-unavailable"));
    {
        auto* column = new QVBoxLayout(offline_);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        column->addStretch(1);
        auto* icon = new MaterialIcon(QStringLiteral("cloud_off"), 56, offline_);
        icon->setColour(QColor::fromRgba(theme::kSecondaryText));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel* title = translatedLabel(QStringLiteral("ai_chat.offline.title"),
                                        theme::TextRole::title, offline_);
        title->setObjectName(QStringLiteral("ai-unavailable-title"));
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        QLabel* subtitle = translatedLabel(QStringLiteral("ai_chat.offline.subtitle"),
                                           theme::TextRole::secondary, offline_);
        subtitle->setAlignment(Qt::AlignCenter);
        column->addWidget(subtitle);
        column->addStretch(1);
    }
    pages_->addWidget(offline_);
    online_ = buildOnline();
    pages_->addWidget(online_);

    connect(controller_, &AiChatController::changed, this, &AiChatRepositoryView::render);
    connect(&translations(), &TranslationService::localeChanged, this, [this] {
        // Fixed texts are set again in place. The message widgets must go as well: their messages
        // have not changed, so renderMessages would otherwise keep them with the old language's
        // texts.
        for (const auto& apply : retranslate_) apply();
        // Messages name their actions in the interface's language: draw them anew.
        qDeleteAll(messageWidgets_);
        messageWidgets_.clear();
        render();
    });
    connect(controller_, &AiChatController::messageAppended, this,
            &AiChatRepositoryView::scrollToBottom);
    // Draws the starting state at once, without waiting for the stored conversation or the
    // Telegram state.
    render();
    controller_->start();
}

// Stacks four parts from top to bottom: the clear button, the body, the error strip and the input
// bar. The body alone has a stretch, so it takes the spare height and gives way when the error
// strip appears.
QWidget* AiChatRepositoryView::buildOnline() {
    auto* online = new QWidget(pages_);
    online->setObjectName(QStringLiteral("ai-chat-online"));
    auto* column = new QVBoxLayout(online);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* clearRow = new QHBoxLayout();
    clearRow->setContentsMargins(8, 4, 8, 0);
    clearRow->addStretch(1);
    // The holder is centred and limited like the conversation, and the stretch inside it pushes
    // the button to the end of that column rather than to the window's edge.
    auto* clearHolder = new QWidget(online);
    auto* clearInner = new QHBoxLayout(clearHolder);
    clearInner->setContentsMargins(0, 0, 0, 0);
    clearInner->addStretch(1);
    clearHolder->setMaximumWidth(kMaxContentWidth);
    // In the narrowest window at a large font its label wraps rather than widen the window.
    clearButton_ = makeWrappingButton(ButtonStyle::text, QString(), online);
    // The button is made with an empty text because keepTranslated runs the function at once and
    // so fills it in. The widget is captured as a plain pointer, which holds because the button
    // lives as long as the view.
    keepTranslated([button = clearButton_] {
        button->setText(i18n::tr(QStringLiteral("ai_chat.clear_history.button")));
    });
    clearButton_->setObjectName(QStringLiteral("ai-chat-clear"));
    clearButton_->setIcon(
        material_icons::icon(QStringLiteral("delete"), QColor::fromRgba(theme::kPrimary)));
    connect(clearButton_, &QPushButton::clicked, this, [this] { askToClear(); });
    clearInner->addWidget(clearButton_);
    clearRow->addWidget(clearHolder, 1000);
    clearRow->addStretch(1);
    column->addLayout(clearRow);

    // Holds the welcome page and the conversation, one visible at a time. It is created before
    // buildWelcome runs, which uses it as the parent of its scroll area.
    body_ = new QStackedWidget(online);
    welcome_ = buildWelcome();
    body_->addWidget(welcome_);

    conversationScroll_ = new QScrollArea(body_);
    conversationScroll_->setObjectName(QStringLiteral("ai-chat-messages"));
    conversationScroll_->setWidgetResizable(true);
    conversationScroll_->setFrameShape(QFrame::NoFrame);
    // The list is resized to the viewport's width, so long messages are meant to wrap and grow
    // downwards instead of scrolling sideways.
    conversationScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget();
    auto* listRow = new QHBoxLayout(list);
    listRow->setContentsMargins(12, 8, 12, 8);
    auto* listColumn = new QWidget(list);
    conversation_ = new QVBoxLayout(listColumn);
    conversation_->setContentsMargins(0, 0, 0, 0);
    conversation_->setSpacing(6);
    // The indicator and the stretch stay the last two items of the layout. Messages are inserted
    // at their own index in front of them: with three messages at 0 to 2, the indicator is at 3
    // and the stretch at 4, which keeps a short conversation at the top.
    typing_ = buildTypingIndicator();
    conversation_->addWidget(typing_);
    conversation_->addStretch(1);
    listRow->addWidget(centred(listColumn, kMaxContentWidth));
    conversationScroll_->setWidget(list);
    body_->addWidget(conversationScroll_);
    column->addWidget(body_, 1);

    errorStrip_ = new QFrame(online);
    errorStrip_->setObjectName(QStringLiteral("ai-chat-error"));
    // The colour is written as alpha, red, green, blue: 0x33 is 51 of 255, a fifth opaque. HexArgb
    // keeps that alpha in the style sheet as #33ffb4ab, where the plain name would drop it. The
    // object name as selector keeps the background off the strip's children.
    errorStrip_->setStyleSheet(QStringLiteral("#ai-chat-error { background: %1; }")
                                   .arg(QColor::fromRgba(0x33FFB4AB).name(QColor::HexArgb)));
    {
        auto* strip = new QVBoxLayout(errorStrip_);
        strip->setContentsMargins(16, 6, 8, 6);
        strip->setSpacing(0);
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* icon = new MaterialIcon(QStringLiteral("error_outline"), 20, errorStrip_);
        icon->setColour(QColor::fromRgba(theme::kError));
        row->addWidget(icon);
        errorLabel_ = textLabel(QString(), theme::TextRole::error, errorStrip_);
        errorLabel_->setObjectName(QStringLiteral("ai-chat-error-text"));
        row->addWidget(errorLabel_, 1);
        QToolButton* close = makeIconButton(QStringLiteral("close"),
                                            i18n::tr(QStringLiteral("common.close")), errorStrip_);
        close->setObjectName(QStringLiteral("ai-chat-error-close"));
        keepTranslated([close] { close->setToolTip(i18n::tr(QStringLiteral("common.close"))); });
        // Clearing the error emits changed, and render then hides the strip with its Retry button.
        // The unanswered message stays in the conversation.
        connect(close, &QToolButton::clicked, controller_, &AiChatController::clearError);
        row->addWidget(close);
        strip->addLayout(row);
        // A message the failure left unanswered goes again from the button under the text (a
        // narrow window has no room for it beside the text), once the assistant can be reached.
        errorRetry_ = makeButton(ButtonStyle::text, QString(), errorStrip_);
        errorRetry_->setObjectName(QStringLiteral("ai-chat-error-retry"));
        keepTranslated(
            [retry = errorRetry_] { retry->setText(i18n::tr(QStringLiteral("common.retry"))); });
        // retryLast checks for itself whether a retry is possible, so a click that comes too early
        // changes nothing.
        connect(errorRetry_, &QPushButton::clicked, this, [this] { controller_->retryLast(); });
        strip->addWidget(errorRetry_, 0, Qt::AlignTrailing);
    }
    column->addWidget(errorStrip_);

    auto* inputBar = new QWidget();
    inputBar->setMaximumWidth(kMaxContentWidth);
    auto* inputRow = new QHBoxLayout(inputBar);
    inputRow->setContentsMargins(12, 8, 12, 12);
    inputRow->setSpacing(8);
    input_ = new GrowingTextEdit(1, 4, inputBar);
    input_->setObjectName(QStringLiteral("ai-chat-input"));
    keepTranslated([input = input_] {
        input->setPlaceholderText(i18n::tr(QStringLiteral("ai_chat.input_hint")));
    });
    // Enter has to be caught before the editor turns it into a new line; eventFilter below does
    // that.
    input_->installEventFilter(this);
    inputRow->addWidget(input_, 1);
    sendButton_ =
        makeIconButton(QStringLiteral("send"), i18n::tr(QStringLiteral("ai_chat.send")), inputBar);
    sendButton_->setObjectName(QStringLiteral("ai-chat-send"));
    keepTranslated(
        [send = sendButton_] { send->setToolTip(i18n::tr(QStringLiteral("ai_chat.send"))); });
    // Replaces the icon set by makeIconButton with one in the colour meant for drawing on the
    // primary colour, which is the button's background here.
    sendButton_->setIcon(
        material_icons::icon(QStringLiteral("send"), QColor::fromRgba(theme::kOnPrimary)));
    sendButton_->setFixedSize(44, 44);
    // A radius of 22 is half of the fixed 44, which makes the button a circle. The disabled rule
    // shows the time of sending and pausing, when render disables the button.
    sendButton_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 22px; }"
                                              "QToolButton:disabled { background: %2; }")
                                   .arg(QColor::fromRgba(theme::kPrimary).name(),
                                        QColor::fromRgba(theme::kOutline).name()));
    connect(sendButton_, &QToolButton::clicked, this, &AiChatRepositoryView::send);
    // Aligned to the bottom, the button stays beside the last line when the input grows taller.
    inputRow->addWidget(sendButton_, 0, Qt::AlignBottom);
    column->addWidget(centred(inputBar, kMaxContentWidth));
    return online;
}

// Builds the page for an empty conversation: badge, greeting, the list of capabilities and the
// Telegram hint. The stretches centre it vertically while there is room, and the scroll area takes
// over when the window is too low.
QWidget* AiChatRepositoryView::buildWelcome() {
    auto* scroll = new QScrollArea(body_);
    scroll->setObjectName(QStringLiteral("ai-chat-welcome"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget();
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(20, 16, 20, 16);
    outer->addStretch(1);
    auto* content = new QWidget(page);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    RoundedBox::Look badgeLook;
    badgeLook.fill = ai_colours::withAlpha(ai_colours::kPink, 0.20);
    badgeLook.borderWidth = 0;
    // A corner radius of 36 on a box of 72 by 72 gives a full circle.
    for (double& corner : badgeLook.radii) corner = 36;
    auto* badge = new RoundedBox(badgeLook, content);
    badge->setFixedSize(72, 72);
    auto* badgeLayout = new QVBoxLayout(badge);
    auto* sparkle = new MaterialIcon(QStringLiteral("auto_awesome"), 36, badge);
    sparkle->setColour(QColor::fromRgba(ai_colours::kPink));
    badgeLayout->addWidget(sparkle, 0, Qt::AlignCenter);
    column->addWidget(badge, 0, Qt::AlignHCenter);

    QLabel* title = translatedLabel(QStringLiteral("ai_chat.welcome.title"),
                                    theme::TextRole::headline, content);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    QLabel* subtitle = translatedLabel(QStringLiteral("ai_chat.welcome.subtitle"),
                                       theme::TextRole::secondary, content);
    subtitle->setAlignment(Qt::AlignCenter);
    column->addWidget(subtitle);

    auto* capabilities = new AIThemedContainer(16, 16, content);
    capabilities->setObjectName(QStringLiteral("ai-chat-capabilities"));
    QLabel* heading = translatedLabel(QStringLiteral("ai_chat.welcome.capabilities_title"),
                                      theme::TextRole::title, capabilities);
    capabilities->body()->addWidget(heading);
    // Pairs an icon name with a translation key for each line of the list. Another capability
    // needs an entry here and its key in the translations; the loop does the rest.
    const struct {
        const char* icon;
        const char* key;
    } lines[] = {{"task_alt", "ai_chat.welcome.capability_tasks"},
                 {"search", "ai_chat.welcome.capability_search"},
                 {"edit_note", "ai_chat.welcome.capability_notes"},
                 {"help_outline", "ai_chat.welcome.capability_questions"}};
    for (const auto& line : lines) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        auto* icon = new MaterialIcon(QString::fromLatin1(line.icon), 20, capabilities);
        icon->setColour(QColor::fromRgba(ai_colours::kPink));
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(
            translatedLabel(QString::fromLatin1(line.key), theme::TextRole::body, capabilities), 1);
        capabilities->body()->addLayout(row);
    }
    column->addWidget(capabilities);

    auto* hint = new AIThemedContainer(16, 16, content);
    // Kept as a member because render shows the hint only when the account is known not to be
    // linked. While the state is unknown it stays hidden, so it does not flash up before the
    // answer arrives.
    telegramHint_ = hint;
    hint->setObjectName(QStringLiteral("ai-telegram-link-hint"));
    {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        auto* icon = new MaterialIcon(QStringLiteral("telegram"), 24, hint);
        icon->setColour(QColor(0x29, 0xB6, 0xF6));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->addWidget(translatedLabel(QStringLiteral("ai_chat.telegram_hint.title"),
                                         theme::TextRole::title, hint));
        texts->addWidget(translatedLabel(QStringLiteral("ai_chat.telegram_hint.description"),
                                         theme::TextRole::secondary, hint));
        row->addLayout(texts, 1);
        hint->body()->addLayout(row);
        QPushButton* link = makeWrappingButton(ButtonStyle::text, QString(), hint);
        keepTranslated(
            [link] { link->setText(i18n::tr(QStringLiteral("ai_chat.telegram_hint.button"))); });
        link->setObjectName(QStringLiteral("ai-link-telegram"));
        link->setIcon(
            material_icons::icon(QStringLiteral("link"), QColor::fromRgba(theme::kPrimary)));
        link->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 18px;"
                           " padding: 6px 16px; }")
                .arg(QColor::fromRgba(theme::kSecondaryText).name()));
        // The dialog itself comes from the owner of the view as linkTelegram_. The controller runs
        // it and, on a yes, emits changed, whereupon render hides this hint.
        connect(link, &QPushButton::clicked, this,
                [this] { controller_->linkTelegram(linkTelegram_); });
        hint->body()->addWidget(link, 0, Qt::AlignLeft);
    }
    column->addWidget(hint);

    // Narrower than the conversation's 820, as this page consists of short centred texts.
    outer->addWidget(centred(content, 560));
    outer->addStretch(1);
    scroll->setWidget(page);
    return scroll;
}

// Builds a row like a message of the assistant, with avatar and card, but with a spinner and a
// short text inside. It is made once and then just shown or hidden by render.
QWidget* AiChatRepositoryView::buildTypingIndicator() {
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("ai-chat-typing"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);
    layout->addWidget(makeAiChatAvatar(false, AIThemedContainer::themeIsDark(), row), 0,
                      Qt::AlignTop);
    auto* card = new AIThemedContainer(12, 16, row);
    auto* inner = new QHBoxLayout();
    inner->setSpacing(8);
    inner->addWidget(new Spinner(16, card));
    QLabel* typing =
        translatedLabel(QStringLiteral("ai_chat.typing"), theme::TextRole::secondary, card);
    // textLabel turns wrapping on; here it is turned off again so that the label keeps its natural
    // width on one line and the stretch after the card takes the remaining space.
    typing->setWordWrap(false);
    typing->setStyleSheet(QStringLiteral("font-style: italic;"));
    inner->addWidget(typing);
    card->body()->addLayout(inner);
    layout->addWidget(card);
    layout->addStretch(1);
    return row;
}

// The label starts empty and gets its text inside keepTranslated. The key is captured by value,
// since the function is kept long after this call has returned.
QLabel* AiChatRepositoryView::translatedLabel(const QString& key, theme::TextRole role,
                                              QWidget* parent) {
    QLabel* label = textLabel(QString(), role, parent);
    keepTranslated([label, key] { label->setText(i18n::tr(key)); });
    return label;
}

// Runs the function once now and keeps it for later locale changes. Entries are not taken out
// again, so register only widgets that live as long as the view; a function holding a widget
// deleted earlier would use a dangling pointer. The call comes before the move, which would leave
// apply without its target.
void AiChatRepositoryView::keepTranslated(std::function<void()> apply) {
    apply();
    retranslate_.append(std::move(apply));
}

// For a different scope the controller empties the conversation and emits changed, so the welcome
// page shows until the new scope's messages are loaded. An equal scope leaves the screen as it is.
void AiChatRepositoryView::setScope(RepositoryScope scope) {
    controller_->setScope(std::move(scope));
}

// Sets the screen from the controller's state alone and remembers nothing between calls, so it may
// run at any time and any number of times once the widgets exist.
void AiChatRepositoryView::render() {
    const bool available = controller_->assistantAvailable();
    pages_->setCurrentWidget(available ? online_ : offline_);
    // The online widgets keep their last state while hidden; the next render with an available
    // assistant brings all of them up to date.
    if (!available) return;
    const bool hasMessages = !controller_->messages().isEmpty();
    clearButton_->setVisible(hasMessages);
    // An empty conversation still shows the list while a request runs, because the typing
    // indicator sits there. The cast gives both branches of the conditional the same pointer type.
    body_->setCurrentWidget(hasMessages || controller_->sending()
                                ? static_cast<QWidget*>(conversationScroll_)
                                : welcome_);
    telegramHint_->setVisible(controller_->telegramLinked() ==
                              AiChatController::TelegramLinked::no);
    renderMessages();
    typing_->setVisible(controller_->sending());
    errorStrip_->setVisible(controller_->errorText().has_value());
    errorLabel_->setText(controller_->errorText().value_or(QString()));
    // Visible and enabled are separate on purpose: right after a failure Retry appears but stays
    // grey for the pause of 3000 ms, until the timer's changed signal brings another render.
    errorRetry_->setVisible(controller_->offersRetry());
    errorRetry_->setEnabled(!controller_->sending() && !controller_->coolingDown());
    // The input is not looked at here, so the button is also enabled over a blank text; send
    // refuses that case.
    sendButton_->setEnabled(!controller_->sending() && !controller_->coolingDown());
}

void AiChatRepositoryView::renderMessages() {
    const QList<AiChatMessage>& messages = controller_->messages();
    // Appending keeps the widgets already shown; any other change rebuilds the list.
    bool prefix = messageWidgets_.size() <= messages.size();
    // With widgets for a, b and messages a, b, c the prefix holds and one widget is added. With
    // messages a, x it breaks at index 1 and both are rebuilt. With fewer messages than widgets
    // prefix is false from the start, so the loop never reads past the end of the messages.
    for (qsizetype index = 0; prefix && index < messageWidgets_.size(); ++index) {
        prefix = messageWidgets_[index]->message() == messages[index];
    }
    if (!prefix) {
        // Deleting a widget also takes it out of the layout, so the indexes used for inserting
        // below start again from 0.
        for (AiChatMessageWidget* widget : messageWidgets_) delete widget;
        messageWidgets_.clear();
    }
    const bool dark = AIThemedContainer::themeIsDark();
    // Starts behind the widgets that were kept, or at 0 after a rebuild. Layout index and message
    // index are the same number, which holds as long as nothing else is put in front of the typing
    // indicator.
    for (qsizetype index = messageWidgets_.size(); index < messages.size(); ++index) {
        auto* widget = new AiChatMessageWidget(messages[index], dark);
        conversation_->insertWidget(int(index), widget);
        messageWidgets_.append(widget);
    }
}

void AiChatRepositoryView::scrollToBottom() {
    QPointer<QScrollArea> scroll(conversationScroll_);
    // The layout has not yet taken in the new message, and the scroll bar still has its old
    // maximum. A timer of 0 ms lets the event loop handle pending work first. With this as
    // context, the call is dropped if the view is destroyed before.
    QTimer::singleShot(0, this, [scroll] {
        if (!scroll) return;
        QScrollBar* bar = scroll->verticalScrollBar();
        // Without a start value the animation begins at the bar's present position. It belongs to
        // the bar and deletes itself when it stops, so no pointer to it is kept.
        auto* animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(300);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(bar->maximum());
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Asks canSend before clearing the input, so that a text refused during a request or pause stays
// there for the user. Once accepted, the text lives on as a message in the conversation, from
// which Retry can send it again after a failure.
void AiChatRepositoryView::send() {
    const QString text = input_->toPlainText();
    if (!controller_->canSend(text)) return;
    input_->clear();
    controller_->sendMessage(text);
}

// Waits for the user's answer in the dialog, during which the view may be closed; the QPointer is
// therefore checked before the controller is used. A cancelled dialog changes nothing.
QCoro::Task<void> AiChatRepositoryView::askToClear() {
    QPointer<AiChatRepositoryView> self(this);
    const bool confirmed = co_await confirm(
        this, i18n::tr(QStringLiteral("ai_chat.clear_history.message")),
        i18n::tr(QStringLiteral("ai_chat.clear_history.title")),
        i18n::tr(QStringLiteral("common.clear")), QStringLiteral("ai-chat-clear-dialog"));
    if (!self || !confirmed) co_return;
    // This coroutine is started from a click and awaited by no one, so a failure has to end here.
    try {
        co_await self->controller_->clearHistory();
    } catch (const std::exception&) {
        // The conversation is gone from the screen; a stored copy that could not be removed
        // comes back at the next start.
    }
}

// Makes Enter send and leaves Shift+Enter and Ctrl+Enter to the editor. Returning true swallows
// the key, false hands it on.
bool AiChatRepositoryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Repeats of a held key go to the editor, so one long press of Enter sends at most once.
        if (key->isAutoRepeat()) return false;
        // Qt reports the main key as Key_Return and the one on the number pad as Key_Enter; both
        // send.
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) return false;
        // During a request or pause Enter is swallowed without effect, so it neither sends nor
        // adds a line. The same holds for a blank input, which send turns down.
        if (!controller_->sending() && !controller_->coolingDown()) send();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vellumby

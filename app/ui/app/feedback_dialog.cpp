/*
 * Builds the feedback form and answers with a draft of what it holds. A change of the message, the
 * contact or the rating ends in render(), which redraws the counter and the stars and enables
 * submit exactly while draft() has a value. The rating is kept in the dialog, while message and
 * contact are read from their fields each time they are needed. showFeedbackDialog() waits for the
 * answer and then reads draft() once more, so the fields must still exist at that point.
 */
#include "ui/app/feedback_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/buttons.h"
#include "widgets/material_icon.h"

namespace vellumby {

namespace {

QString feedbackText(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

QLabel* fieldLabel(const char* key, QWidget* parent) {
    auto* label = new QLabel(feedbackText(key), parent);
    theme::setTextRole(label, theme::TextRole::secondary);
    return label;
}

// The contact field, which tells when its size changes and whether it holds a hint whole (a
// field cuts its hint with an ellipsis at its end).
class ContactField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    std::function<void()> onResize;

    // Measures the text in the field's own font against the room the style leaves inside the
    // frame. With contents 300 px wide, a text of 296 px still counts as whole and one of 297 px
    // does not.
    bool holdsWhole(const QString& text) const {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents = style()
                                   ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                                   .marginsRemoved(textMargins());
        // The field keeps 2 px on either side of its text.
        return fontMetrics().horizontalAdvance(text) <= contents.width() - 4;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLineEdit::resizeEvent(event);
        if (onResize) onResize();
    }
};

}  // namespace

FeedbackDialog::FeedbackDialog(QWidget* context)
    : Dialog(context, feedbackText("home.menu.feedback")) {
    setObjectName(QStringLiteral("feedback-dialog"));
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* subtitle = new QLabel(feedbackText("home.feedback.subtitle"), content);
    subtitle->setWordWrap(true);
    theme::setTextRole(subtitle, theme::TextRole::secondary);
    layout->addWidget(subtitle);

    // The message: 4 to 8 visible lines.
    layout->addWidget(fieldLabel("home.feedback.message_label", content));
    message_ = new QPlainTextEdit(content);
    message_->setObjectName(QStringLiteral("feedback-message"));
    message_->setPlaceholderText(feedbackText("home.feedback.message_placeholder"));
    message_->setTabChangesFocus(true);
    const int line = message_->fontMetrics().lineSpacing();
    // What the box needs besides its lines. With a frame of 1 and a document margin of 4 this is 2
    // * 5 + 8 = 18, so a line spacing of 20 gives heights from 98 to 178.
    const int frame =
        2 * (message_->frameWidth() + int(message_->document()->documentMargin())) + 8;
    message_->setMinimumHeight(4 * line + frame);
    message_->setMaximumHeight(8 * line + frame);
    layout->addWidget(message_);
    counter_ = new QLabel(content);
    counter_->setObjectName(QStringLiteral("feedback-message-counter"));
    counter_->setAlignment(Qt::AlignRight);
    theme::setTextRole(counter_, theme::TextRole::secondary);
    layout->addWidget(counter_);

    layout->addWidget(fieldLabel("home.feedback.contact_label", content));
    auto* contact = new ContactField(content);
    contact_ = contact;
    contact_->setObjectName(QStringLiteral("feedback-contact"));
    // The line edit cuts typed and pasted text at this length by itself; a plain text edit has no
    // such limit, hence limitMessage() for the message.
    contact_->setMaxLength(kContactLimit);
    layout->addWidget(contact_);
    // What the field takes, as its hint where the field holds it whole, else on a line of its own
    // under the field.
    const QString example = feedbackText("home.feedback.contact_placeholder");
    auto* contactExample = new QLabel(example, content);
    contactExample->setObjectName(QStringLiteral("feedback-contact-example"));
    contactExample->setWordWrap(true);
    theme::setTextRole(contactExample, theme::TextRole::secondary);
    layout->addWidget(contactExample);
    contact->onResize = [contact, contactExample, example] {
        const bool inField = contact->holdsWhole(example);
        contact->setPlaceholderText(inField ? example : QString());
        contactExample->setVisible(!inField);
    };
    // Settles hint and label once before the first resize event, so that the example stands in
    // exactly one of the two places from the start.
    contact->onResize();
    auto* contactHint = new QLabel(feedbackText("home.feedback.contact_hint"), content);
    contactHint->setWordWrap(true);
    theme::setTextRole(contactHint, theme::TextRole::secondary);
    layout->addWidget(contactHint);

    layout->addSpacing(4);
    layout->addWidget(fieldLabel("home.feedback.rating_label", content));
    auto* stars = new QHBoxLayout();
    stars->setSpacing(0);
    // Stars count from 1 and the array from 0: star 5 is stars_[4]. The number is captured by
    // value, so each button keeps its own.
    for (int star = 1; star <= kStars; ++star) {
        QToolButton* button =
            makeIconButton(QStringLiteral("star_border"), QString::number(star), content);
        button->setObjectName(QStringLiteral("feedback-star-%1").arg(star));
        button->setIconSize(QSize(28, 28));
        connect(button, &QToolButton::clicked, this, [this, star] {
            rating_ = star;
            render();
        });
        stars_[size_t(star - 1)] = button;
        stars->addWidget(button);
    }
    stars->addStretch(1);
    layout->addLayout(stars);
    // A short window or large text scrolls the form (with the dialog's title) rather than
    // squeezing its texts.
    body()->addWidget(content);

    // Cancel answers with an invalid value, which showFeedbackDialog() takes as no draft. The true
    // of submit only marks the answer as valid; the content comes from draft().
    addButton(feedbackText("home.feedback.cancel"), QVariant())
        ->setObjectName(QStringLiteral("feedback-cancel"));
    // Enter in the contact sends, as the button does while it is enabled.
    submit_ = addButton(feedbackText("home.feedback.submit"), true, ButtonStyle::filled, true);
    submit_->setObjectName(QStringLiteral("feedback-submit"));

    // The cut comes first, so that counter and submit button see the shortened text. Setting that
    // text emits textChanged again; the nested call finds it within the limit and goes straight to
    // render().
    connect(message_, &QPlainTextEdit::textChanged, this, [this] {
        limitMessage();
        render();
    });
    connect(contact_, &QLineEdit::textChanged, this, [this] { render(); });
    render();
    message_->setFocus();
}

void FeedbackDialog::limitMessage() {
    const QString typed = message_->toPlainText();
    if (typed.size() <= kMessageLimit) return;
    // What goes beyond the limit is dropped (a pair of surrogates is kept or dropped whole).
    qsizetype keep = kMessageLimit;
    // With a limit of 1000, a high surrogate at index 999 has its other half at index 1000, beyond
    // the cut, so 999 units are kept.
    if (typed.at(keep - 1).isHighSurrogate()) --keep;
    QTextCursor cursor = message_->textCursor();
    const int position = cursor.position();
    message_->setPlainText(typed.left(keep));
    cursor = message_->textCursor();
    // Setting the text puts the cursor at the start, so its old place is restored within the new
    // length: 10 stays 10, while 1005 after a long paste becomes 1000.
    cursor.setPosition(std::min<int>(position, int(keep)));
    message_->setTextCursor(cursor);
}

void FeedbackDialog::render() {
    counter_->setText(
        QStringLiteral("%1/%2").arg(message_->toPlainText().size()).arg(kMessageLimit));
    for (int star = 1; star <= kStars; ++star) {
        const bool lit = rating_ >= star;
        QToolButton* button = stars_[size_t(star - 1)];
        button->setIcon(
            material_icons::icon(lit ? QStringLiteral("star") : QStringLiteral("star_border"),
                                 QColor::fromRgba(lit ? theme::kPrimary : theme::kSecondaryText)));
        button->setProperty("lit", lit);
    }
    submit_->setEnabled(draft().has_value());
}

// The counter shows the untrimmed length, the draft holds the trimmed text: two spaces, "hi" and
// one space count as 5 but send 2 characters. A message of blanks alone gives none.
std::optional<FeedbackDraft> FeedbackDialog::draft() const {
    const QString message = message_->toPlainText().trimmed();
    if (message.isEmpty()) return std::nullopt;
    return FeedbackDraft{message, contact_->text().trimmed(), rating_};
}

QCoro::Task<std::optional<FeedbackDraft>> showFeedbackDialog(QWidget* context) {
    // The dialog can be destroyed during the wait, for instance with its parent; the guarded
    // pointer is then null and the result is none.
    QPointer<FeedbackDialog> dialog = new FeedbackDialog(context);
    const QVariant answer = co_await dialog->run();
    // The dialog goes from the event loop after its answer, so its inputs are still there.
    if (!answer.isValid() || !dialog) co_return std::nullopt;
    co_return dialog->draft();
}

}  // namespace vellumby

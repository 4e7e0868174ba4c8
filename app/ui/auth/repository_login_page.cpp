/*
 * Builds the sign-in page and runs its two ways in, a code sent by e-mail and a code to pass on in
 * Telegram. Handlers change the state members (method_, busy_, codeSent_, telegramCode_ and so on)
 * and call render, which derives from them what shows and what is enabled. Requests for codes and
 * the e-mail verification run through guarded, which admits one at a time and turns exceptions
 * into the error text. A Telegram code also starts two timers, one polling for the sign-in and one
 * counting down to a replacement code. Both ways end by awaiting onSignedIn_ with the account id.
 * A coroutine can outlive the page, so it keeps a QPointer and its own copies and checks the
 * pointer after a wait before touching members.
 */
#include "ui/auth/repository_login_page.h"

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "config/server_config.h"
#include "data/network/online_service_errors.h"
#include "platform/url_launcher.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/app_bar.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/flow_layout.h"
#include "widgets/material_icon.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"

namespace vellumby {

namespace {

// Widest the column of controls gets; wider windows leave the rest to the stretches on both sides.
constexpr int kMaxContentWidth = 400;
// Longest text the code field takes. It is an upper limit only: verifyEmailCode sends a shorter
// code as well and lets the service judge it.
constexpr int kOtpLength = 6;
// Wait before another e-mail can be requested after one was sent.
constexpr int kEmailCooldownSeconds = 60;
// Stands in when a rate-limit error names no waiting time. The cooldown and the error text both
// use it, so they start from the same number.
constexpr int kDefaultRetryAfterSeconds = 60;
// The remaining time shows strictly below this, so the first text a user sees is 00:59.
constexpr int kValidForShownBelowSeconds = 60;
// How long the note about the copied code stays, in milliseconds.
constexpr int kCopiedSnackBarMs = 1000;
// The Telegram code's size, and the least it shrinks to where its box lacks the room.
constexpr int kTelegramCodePixels = 28;
// The shrinking stops here even if the code is still too wide; the label's minimum width is
// computed from this size.
constexpr int kLeastTelegramCodePixels = 16;

bool isEmailAddress(const QString& text) {
    // Compiled once, on the first call. The anchors make the whole text match instead of a part of
    // it, and the Unicode option lets \s also reject blanks outside ASCII, such as a no-break
    // space.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral(R"([^@\s]+@[^@\s]+\.[^@\s]+)")),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

// fromRgba keeps the alpha of the colour, which the QColor constructor taking a QRgb would ignore.
QIcon buttonIcon(const QString& name, QRgb colour) {
    return material_icons::icon(name, QColor::fromRgba(colour));
}

// One row of the language dialog. The locale is what the dialog returns and setLocale receives; it
// and the label key are read as Latin-1, while the flag is read as UTF-8.
struct LanguageChoice {
    const char* locale;
    const char* flag;
    const char* labelKey;
};

// The order here is the order of the rows. The array's size is part of its type, so adding a
// language means raising the count too.
constexpr std::array<LanguageChoice, 2> kLanguages = {{
    {"en", "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", "login.language_dialog.english"},
    {"ru", "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA", "login.language_dialog.russian"},
}};

// The Telegram code at its full size where its box has the room for it, else at the largest
// size that fits (down to the least): the whole code shows in the narrowest window, never
// wider than the window. The copy button beside it goes under it first.
void fitTelegramCode(const QFrame* box, QLabel* code) {
    // The box must already have a layout, as its margins are read without a check. With a contents
    // width of 200, margins of 12 on each side and no margins on the label, 176 pixels are left
    // for the text.
    const QMargins margins = box->layout()->contentsMargins();
    const QMargins label = code->contentsMargins();
    const int room = box->contentsRect().width() - margins.left() - margins.right() - label.left() -
                     label.right() - 2 * code->margin();
    // A copy of the label's own font, so that bold and letter spacing count in the measured width.
    QFont font = code->font();
    const auto textWidth = [&](int pixels) {
        font.setPixelSize(pixels);
        return QFontMetrics(font).size(0, code->text()).width();
    };
    // Starts at full size each time rather than at the current one, so the code grows back when
    // the box gets wider.
    int pixels = kTelegramCodePixels;
    while (pixels > kLeastTelegramCodePixels && textWidth(pixels) > room) --pixels;
    // The box may be as narrow as the code at its least size.
    code->setMinimumWidth(textWidth(kLeastTelegramCodePixels) + label.left() + label.right() +
                          2 * code->margin());
    font.setPixelSize(pixels);
    // Set only on a real change: a new font makes the layout work again, and this function runs on
    // each resize of the box and in each render.
    if (font != code->font()) code->setFont(font);
}

// Fits the code again whenever its box changes its width.
class TelegramCodeFit : public QObject {
public:
    // The box is the parent, so the filter goes away with the box it watches and nobody has to
    // keep a pointer to it.
    TelegramCodeFit(QFrame* box, QLabel* code) : QObject(box), box_(box), code_(code) {
        box->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Called directly while the resize is being delivered; the box already has its new size
        // then.
        if (watched == box_ && event->type() == QEvent::Resize) fitTelegramCode(box_, code_);
        // The event is only observed. Returning true would keep it from the box, whose layout
        // needs it too.
        return false;
    }

private:
    QFrame* box_;
    QLabel* code_;
};

}  // namespace

// Minutes and seconds with at least two digits each: 125 gives 02:05, and a negative value gives
// 00:00. The width is a minimum, so 6000 gives 100:00.
QString formattedCodeTime(int seconds) {
    const int clamped = std::max(seconds, 0);
    return QStringLiteral("%1:%2")
        .arg(clamped / 60, 2, 10, QLatin1Char('0'))
        .arg(clamped % 60, 2, 10, QLatin1Char('0'));
}

// Creates all controls for the three views once, without texts; retranslate at the end fills these
// in and render hides what the current state does not need. An embedded page gets no app bar and
// so no language button.
RepositoryLoginPage::RepositoryLoginPage(std::shared_ptr<OnlineAuthenticator> authenticator,
                                         SignedIn onSignedIn, ContinueLocal onContinueLocal,
                                         bool embedded, LoginTimings timings, UrlLauncher launchUrl,
                                         QWidget* parent)
    : QWidget(parent),
      authenticator_(std::move(authenticator)),
      onSignedIn_(std::move(onSignedIn)),
      onContinueLocal_(std::move(onContinueLocal)),
      embedded_(embedded),
      timings_(timings),
      launchUrl_(launchUrl ? std::move(launchUrl) : UrlLauncher([](const QUrl& url) {
          launchExternalUrl(url.toString());
      })),
      codeSecondsLeft_(timings.codeLifetimeSeconds),
      pollTimer_(new QTimer(this)),
      countdownTimer_(new QTimer(this)),
      cooldownTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("login-page"));
    setAutoFillBackground(true);
    // The timers only get their intervals here. The first two start when a Telegram code has
    // arrived, the third when a cooldown begins.
    pollTimer_->setInterval(timings_.pollInterval);
    countdownTimer_->setInterval(timings_.tickInterval);
    cooldownTimer_->setInterval(timings_.tickInterval);
    connect(pollTimer_, &QTimer::timeout, this, [this] { checkTelegram(); });
    connect(countdownTimer_, &QTimer::timeout, this, &RepositoryLoginPage::countdownTick);
    connect(cooldownTimer_, &QTimer::timeout, this, &RepositoryLoginPage::cooldownTick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!embedded_) {
        auto* bar = new AppBar(QString(), this);
        bar->setObjectName(QStringLiteral("login-app-bar"));
        language_ = makeIconButton(QStringLiteral("language"), QString(), bar);
        language_->setObjectName(QStringLiteral("login-language"));
        bar->addTrailing(language_);
        connect(language_, &QToolButton::clicked, this, [this] { showLanguageDialog(); });
        layout->addWidget(bar);
    }

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The keyboard goes to the page's choices, never to the area around them (a sheet gives
    // it to the first control it finds); the area scrolls to the control that has it.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* viewport = new QWidget();
    scroll->setWidget(viewport);
    layout->addWidget(scroll, 1);

    auto* content = new QWidget(viewport);
    content->setMaximumWidth(kMaxContentWidth);
    // The content's stretch of 100 against 1 and 1 gives it nearly the full width in a narrow
    // window. Once it has reached its maximum, the outer stretches share the rest equally and keep
    // it centred.
    auto* centred = new QHBoxLayout();
    centred->addStretch(1);
    centred->addWidget(content, 100);
    centred->addStretch(1);
    // The stretches must stay items 0 and 2 of this layout, with the content between them: render
    // changes their factors by index.
    column_ = new QVBoxLayout(viewport);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->addStretch(1);
    column_->addLayout(centred);
    column_->addStretch(1);

    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(16);

    // Outside the choice and both forms, so an error can show above any of them.
    error_ = new QLabel(content);
    error_->setObjectName(QStringLiteral("login-error"));
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    theme::setTextRole(error_, theme::TextRole::error);
    inner->addWidget(error_);

    // The method choice.
    choice_ = new QWidget(content);
    auto* choice = new QVBoxLayout(choice_);
    choice->setContentsMargins(0, 0, 0, 0);
    choice->setSpacing(12);
    chooseEmail_ = makeWrappingButton(ButtonStyle::filled, QString(), choice_);
    chooseEmail_->setObjectName(QStringLiteral("choose-email-login"));
    chooseEmail_->setIcon(buttonIcon(QStringLiteral("email"), theme::kOnPrimary));
    chooseTelegram_ = makeWrappingButton(ButtonStyle::filled, QString(), choice_);
    chooseTelegram_->setObjectName(QStringLiteral("choose-telegram-login"));
    chooseTelegram_->setIcon(buttonIcon(QStringLiteral("send"), theme::kOnPrimary));
    offlineNote_ = new QLabel(choice_);
    offlineNote_->setAlignment(Qt::AlignCenter);
    offlineNote_->setWordWrap(true);
    theme::setTextRole(offlineNote_, theme::TextRole::secondary);
    continueLocal_ = makeWrappingButton(ButtonStyle::tonal, QString(), choice_);
    continueLocal_->setObjectName(QStringLiteral("choose-local-profile"));
    continueLocal_->setIcon(buttonIcon(QStringLiteral("smartphone"), theme::kOnTonal));
    guide_ = makeWrappingButton(ButtonStyle::text, QString(), choice_);
    guide_->setObjectName(QStringLiteral("login-guide"));
    guide_->setIcon(buttonIcon(QStringLiteral("menu_book"), theme::kPrimary));
    for (QPushButton* button : {chooseEmail_, chooseTelegram_, continueLocal_})
        button->setMinimumHeight(48);
    choice->addWidget(chooseEmail_);
    choice->addWidget(chooseTelegram_);
    choice->addSpacing(8);
    choice->addWidget(offlineNote_);
    choice->addWidget(continueLocal_);
    choice->addWidget(guide_, 0, Qt::AlignHCenter);
    inner->addWidget(choice_);
    // render comes first, so that the form is shown by the time its field gets the keyboard.
    connect(chooseEmail_, &QPushButton::clicked, this, [this] {
        method_ = Method::email;
        render();
        email_->setFocus();
    });
    connect(chooseTelegram_, &QPushButton::clicked, this, &RepositoryLoginPage::chooseTelegram);
    connect(continueLocal_, &QPushButton::clicked, this, [this] {
        if (onContinueLocal_) onContinueLocal_();
    });
    connect(guide_, &QPushButton::clicked, this, [this] {
        // setPath replaces the whole path of the configured address, it does not append to it.
        QUrl url = server_config::productSiteUri();
        url.setPath(QStringLiteral("/get-started"));
        launchUrl_(url);
    });

    back_ = makeButton(ButtonStyle::text, QString(), content);
    back_->setObjectName(QStringLiteral("login-back"));
    back_->setIcon(buttonIcon(QStringLiteral("arrow_back"), theme::kPrimary));
    inner->addWidget(back_, 0, Qt::AlignLeft);
    connect(back_, &QPushButton::clicked, this, &RepositoryLoginPage::back);

    // The e-mail form.
    emailForm_ = new QWidget(content);
    auto* emailForm = new QVBoxLayout(emailForm_);
    emailForm->setContentsMargins(0, 0, 0, 0);
    emailForm->setSpacing(8);
    emailLabel_ = new QLabel(emailForm_);
    theme::setTextRole(emailLabel_, theme::TextRole::secondary);
    email_ = new QLineEdit(emailForm_);
    email_->setObjectName(QStringLiteral("login-email"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    emailLabel_->setBuddy(email_);
    emailForm->addWidget(emailLabel_);
    emailForm->addWidget(email_);
    otpBox_ = new QWidget(emailForm_);
    auto* otpBox = new QVBoxLayout(otpBox_);
    otpBox->setContentsMargins(0, 8, 0, 0);
    otpBox->setSpacing(8);
    otpLabel_ = new QLabel(otpBox_);
    theme::setTextRole(otpLabel_, theme::TextRole::secondary);
    otp_ = new QLineEdit(otpBox_);
    otp_->setObjectName(QStringLiteral("login-otp"));
    otp_->setMaxLength(kOtpLength);
    otp_->setInputMethodHints(Qt::ImhDigitsOnly);
    otpLabel_->setBuddy(otp_);
    otpError_ = new QLabel(otpBox_);
    otpError_->setObjectName(QStringLiteral("login-otp-error"));
    theme::setTextRole(otpError_, theme::TextRole::error);
    otpBox->addWidget(otpLabel_);
    otpBox->addWidget(otp_);
    otpBox->addWidget(otpError_);
    emailForm->addWidget(otpBox_);
    submit_ = makeButton(ButtonStyle::filled, QString(), emailForm_);
    submit_->setObjectName(QStringLiteral("submit-email-login"));
    submit_->setMinimumHeight(48);
    // The spinner lies in a layout inside the button itself. render empties the button's text
    // while busy, so the two do not overlap.
    submitSpinner_ = new Spinner(20, submit_);
    auto* submitLayout = new QHBoxLayout(submit_);
    submitLayout->setContentsMargins(0, 0, 0, 0);
    submitLayout->addWidget(submitSpinner_, 0, Qt::AlignCenter);
    emailForm->addSpacing(8);
    emailForm->addWidget(submit_);
    resendCooldown_ = new QLabel(emailForm_);
    resendCooldown_->setObjectName(QStringLiteral("email-resend-cooldown"));
    resendCooldown_->setAlignment(Qt::AlignCenter);
    resendCooldown_->setWordWrap(true);
    theme::setTextRole(resendCooldown_, theme::TextRole::secondary);
    resend_ = makeButton(ButtonStyle::text, QString(), emailForm_);
    resend_->setObjectName(QStringLiteral("resend-email-code"));
    emailForm->addWidget(resendCooldown_);
    emailForm->addWidget(resend_, 0, Qt::AlignHCenter);
    inner->addWidget(emailForm_);
    // textEdited reports the user's typing only, not the clear in back. The first character that
    // is not a blank removes the mark for a missing code.
    connect(otp_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (codeRequired_ && !text.trimmed().isEmpty()) {
            codeRequired_ = false;
            render();
        }
    });
    // One action for the button and for Enter in either field; codeSent_ decides between asking
    // for a code and checking it.
    const auto submit = [this] {
        // Enter reaches this even while the button is disabled, so its state, as set by render,
        // has to be tested here to hold back requests while busy or cooling down.
        if (!submit_->isEnabled()) return;
        if (codeSent_) {
            verifyEmailCode();
        } else {
            sendEmailCode();
        }
    };
    connect(submit_, &QPushButton::clicked, this, submit);
    connect(email_, &QLineEdit::returnPressed, this, submit);
    connect(otp_, &QLineEdit::returnPressed, this, submit);
    connect(resend_, &QPushButton::clicked, this, &RepositoryLoginPage::sendEmailCode);

    // The Telegram form.
    telegramForm_ = new QWidget(content);
    auto* telegramForm = new QVBoxLayout(telegramForm_);
    telegramForm->setContentsMargins(0, 0, 0, 0);
    telegramForm->setSpacing(16);
    instruction_ = new QLabel(telegramForm_);
    instruction_->setAlignment(Qt::AlignCenter);
    instruction_->setWordWrap(true);
    telegramSpinner_ = new Spinner(32, telegramForm_);
    requestCode_ = makeButton(ButtonStyle::tonal, QString(), telegramForm_);
    requestCode_->setObjectName(QStringLiteral("request-telegram-code"));
    codeBox_ = new QFrame(telegramForm_);
    codeBox_->setObjectName(QStringLiteral("telegram-code-box"));
    // The id selector keeps the border to the box. Without it the label and button inside would
    // inherit the rule.
    codeBox_->setStyleSheet(
        QStringLiteral("QFrame#telegram-code-box { border: 1px solid %1; border-radius: %2px; }")
            .arg(QColor::fromRgba(theme::kOutline).name())
            .arg(theme::kFieldRadius));
    // The code and its copy button side by side in the middle; in a narrow window the button
    // goes under the code.
    auto* codeRow = new FlowLayout(codeBox_, 8, 4);
    codeRow->setRowAlignment(Qt::AlignHCenter);
    codeRow->setContentsMargins(12, 12, 12, 12);
    code_ = new QLabel(codeBox_);
    code_->setObjectName(QStringLiteral("telegram-code"));
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Set before the first fit, which changes only the pixel size and keeps the weight and spacing
    // from here.
    QFont codeFont = code_->font();
    codeFont.setPixelSize(kTelegramCodePixels);
    codeFont.setBold(true);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    code_->setFont(codeFont);
    copyCode_ = makeIconButton(QStringLiteral("content_copy"), QString(), codeBox_);
    copyCode_->setObjectName(QStringLiteral("copy-telegram-code"));
    codeRow->addWidget(code_);
    codeRow->addWidget(copyCode_);
    // Needs the box with its layout in place, because a resize leads straight to fitTelegramCode.
    // The box owns the object.
    new TelegramCodeFit(codeBox_, code_);
    validFor_ = new QLabel(telegramForm_);
    validFor_->setObjectName(QStringLiteral("telegram-code-valid-for"));
    validFor_->setAlignment(Qt::AlignCenter);
    validFor_->setWordWrap(true);
    theme::setTextRole(validFor_, theme::TextRole::error);
    openBot_ = makeWrappingButton(ButtonStyle::text, QString(), telegramForm_);
    openBot_->setObjectName(QStringLiteral("open-telegram-bot"));
    openBot_->setIcon(buttonIcon(QStringLiteral("open_in_new"), theme::kPrimary));
    telegramForm->addWidget(instruction_);
    telegramForm->addWidget(telegramSpinner_, 0, Qt::AlignHCenter);
    telegramForm->addWidget(requestCode_, 0, Qt::AlignHCenter);
    telegramForm->addWidget(codeBox_);
    telegramForm->addWidget(validFor_);
    telegramForm->addWidget(openBot_, 0, Qt::AlignHCenter);
    inner->addWidget(telegramForm_);
    connect(requestCode_, &QPushButton::clicked, this, [this] { requestTelegramCode(); });
    connect(copyCode_, &QToolButton::clicked, this, &RepositoryLoginPage::copyTelegramCode);
    connect(openBot_, &QPushButton::clicked, this,
            [this] { launchUrl_(server_config::telegramBotUri()); });

    // The page is the receiver, so the connection ends with it, although the service lives on.
    connect(&translations(), &TranslationService::localeChanged, this,
            &RepositoryLoginPage::retranslate);
    // Has to be last: it and the render it calls touch the controls of all views without testing
    // them.
    retranslate();
}

RepositoryLoginPage::~RepositoryLoginPage() = default;

// Sets the fixed texts. Those that depend on state, such as the submit button's and the
// cooldown's, are set by the render at its end, so they follow a language change too.
void RepositoryLoginPage::retranslate() {
    // The button and the app bar exist only when the page is not embedded.
    if (language_) {
        language_->setToolTip(i18n::tr(QStringLiteral("login.language_dialog.title")));
        language_->setAccessibleName(language_->toolTip());
        if (auto* bar = findChild<AppBar*>(QStringLiteral("login-app-bar")))
            bar->setTitle(i18n::tr(QStringLiteral("login.title")));
    }
    chooseEmail_->setText(i18n::tr(QStringLiteral("login.or_login_email")));
    chooseTelegram_->setText(i18n::tr(QStringLiteral("login.or_login_telegram")));
    offlineNote_->setText(i18n::tr(QStringLiteral("login.or_use_offline")));
    continueLocal_->setText(i18n::tr(QStringLiteral("login.continue_offline")));
    guide_->setText(i18n::tr(QStringLiteral("login.how_to_use")));
    back_->setText(i18n::tr(QStringLiteral("login.back")));
    emailLabel_->setText(i18n::tr(QStringLiteral("login.email.label")));
    otpLabel_->setText(i18n::tr(QStringLiteral("login.email.otp_label")));
    otp_->setPlaceholderText(i18n::tr(QStringLiteral("login.email.otp_hint")));
    otpError_->setText(i18n::tr(QStringLiteral("login.email.code_required")));
    resend_->setText(i18n::tr(QStringLiteral("login.email.send_code")));
    instruction_->setText(i18n::tr(QStringLiteral("login.instruction")));
    requestCode_->setText(i18n::tr(QStringLiteral("login.retry")));
    copyCode_->setToolTip(i18n::tr(QStringLiteral("login.copy_code")));
    copyCode_->setAccessibleName(copyCode_->toolTip());
    openBot_->setText(i18n::tr(QStringLiteral("login.open_telegram_bot")));
    render();
}

// Brings all controls in line with the state members and changes none of these, so it can be
// called after any change and repeatedly, as the timer ticks do.
void RepositoryLoginPage::render() {
    error_->setVisible(errorText_.has_value());
    if (errorText_) error_->setText(*errorText_);

    const bool choosing = !method_.has_value();
    // Centred on the choice; a form sits slightly above the centre.
    column_->setStretch(0, choosing ? 1 : 2);
    // The space left over is split 2 to 3 for a form: of 500 free pixels, 200 go above and 300
    // below, against 250 each for the choice.
    column_->setStretch(2, choosing ? 1 : 3);
    choice_->setVisible(choosing);
    chooseEmail_->setEnabled(!busy_);
    chooseTelegram_->setEnabled(!busy_);
    continueLocal_->setEnabled(!busy_);

    back_->setVisible(!choosing);
    back_->setEnabled(!busy_);

    emailForm_->setVisible(method_ == Method::email);
    otpBox_->setVisible(codeSent_);
    otpError_->setVisible(codeRequired_);
    otp_->setProperty("invalid", codeRequired_);
    // Qt does not evaluate style rules again when a dynamic property changes; taking the style off
    // and applying it again makes a rule on "invalid" take effect.
    otp_->style()->unpolish(otp_);
    otp_->style()->polish(otp_);
    submit_->setText(busy_ ? QString()
                           : i18n::tr(codeSent_ ? QStringLiteral("login.email.verify")
                                                : QStringLiteral("login.email.send_code")));
    submitSpinner_->setVisible(busy_);
    // The cooldown blocks sending, not verifying. With 42 seconds left and a code sent, the button
    // verifies and is enabled, the countdown shows and the resend button is hidden; at 0 the
    // resend button takes the countdown's place.
    submit_->setEnabled(!busy_ && (codeSent_ || cooldownSeconds_ <= 0));
    resendCooldown_->setVisible(cooldownSeconds_ > 0);
    resendCooldown_->setText(
        i18n::tr(QStringLiteral("login.email.resend_in"),
                 {{QStringLiteral("seconds"), QString::number(cooldownSeconds_)}}));
    resend_->setVisible(cooldownSeconds_ <= 0 && codeSent_);
    resend_->setEnabled(!busy_);

    telegramForm_->setVisible(method_ == Method::telegram);
    telegramSpinner_->setVisible(busy_);
    // Neither busy nor holding a code means that the last request failed, so the button to try
    // again shows.
    requestCode_->setVisible(!busy_ && !telegramCode_);
    codeBox_->setVisible(!busy_ && telegramCode_.has_value());
    code_->setText(telegramCode_.value_or(QString()));
    // Needed here as well as on a resize, because a new text can need another size while the box
    // keeps its width. It must follow setText, as it measures the label's text.
    fitTelegramCode(codeBox_, code_);
    const bool showValidFor =
        !busy_ && telegramCode_ && codeSecondsLeft_ < kValidForShownBelowSeconds;
    validFor_->setVisible(showValidFor);
    if (showValidFor) {
        validFor_->setText(i18n::tr(QStringLiteral("login.code_valid_for")) + QLatin1Char(' ') +
                           formattedCodeTime(codeSecondsLeft_));
    }
}

// For the owner to call when a session has run out. The text stays over the choice until something
// resets errorText_, such as the next guarded action, chooseTelegram or back.
void RepositoryLoginPage::showSessionEnded() {
    errorText_ = i18n::tr(QStringLiteral("user_errors.auth_expired"));
    render();
}

// Runs one action with the page marked busy. A call while another runs returns at once without
// starting its action, so callers must learn from the action itself whether it ran. The action is
// taken by value: the coroutine's frame then keeps the lambda and its captures alive across the
// waits.
QCoro::Task<void> RepositoryLoginPage::guarded(std::function<QCoro::Task<void>()> action) {
    if (busy_) co_return;
    QPointer<RepositoryLoginPage> self(this);
    busy_ = true;
    errorText_.reset();
    render();
    // Collected here and shown only after the check that the page still exists.
    std::optional<QString> failure;
    try {
        co_await action();
    } catch (const OnlineAuthenticationException& error) {
        // A rate limit on any guarded action starts the cooldown. With a retry time of 30 the page
        // waits 30 seconds, without one the default.
        if (error.code() == OnlineAuthenticationErrorCode::rateLimited && self)
            startCooldown(error.retryAfter().value_or(kDefaultRetryAfterSeconds));
        if (self) failure = localizedAuthError(error);
    } catch (const std::exception& error) {
        if (self) failure = localizedAuthError(error);
    }
    // The action may have led to the page's destruction, for example by signing in; from here on
    // members are used again.
    if (!self) co_return;
    if (failure) errorText_ = failure;
    busy_ = false;
    render();
}

// Errors other than the authenticator's own, such as a broken connection, get the general text of
// a failed operation.
QString RepositoryLoginPage::localizedAuthError(const std::exception& error) const {
    const auto* auth = dynamic_cast<const OnlineAuthenticationException*>(&error);
    if (!auth) return i18n::tr(QStringLiteral("user_errors.operation_failed"));
    switch (auth->code()) {
        case OnlineAuthenticationErrorCode::invalidEmail:
            return i18n::tr(QStringLiteral("login.email.invalid_email"));
        case OnlineAuthenticationErrorCode::invalidCode:
            return i18n::tr(QStringLiteral("login.email.invalid_code"));
        case OnlineAuthenticationErrorCode::rateLimited:
            return i18n::tr(
                QStringLiteral("login.email.rate_limited"),
                {{QStringLiteral("seconds"),
                  QString::number(auth->retryAfter().value_or(kDefaultRetryAfterSeconds))}});
        case OnlineAuthenticationErrorCode::serviceUnavailable:
            return i18n::tr(QStringLiteral("login.email.service_unavailable"));
        // No text of their own: these leave the switch and share the final return with any code
        // not listed.
        case OnlineAuthenticationErrorCode::malformedResponse:
        case OnlineAuthenticationErrorCode::unknown:
            break;
    }
    return i18n::tr(QStringLiteral("user_errors.invalid_response"));
}

// Serves both the first request and the resend, with the address as it stands in the field. An
// address that fails the check sets the error and starts no request.
QCoro::Task<void> RepositoryLoginPage::sendEmailCode() {
    const QString email = email_->text().trimmed();
    if (!isEmailAddress(email)) {
        errorText_ = i18n::tr(QStringLiteral("login.email.invalid_email"));
        render();
        co_return;
    }
    QPointer<RepositoryLoginPage> self(this);
    // A copy of the shared pointer keeps the authenticator alive for the request even if the page
    // goes away.
    auto authenticator = authenticator_;
    bool sent = false;
    // sent is captured by reference, which works because this coroutine waits for guarded and its
    // frame holds the variable until then. It stays false when the request fails or guarded is
    // busy.
    co_await guarded([self, authenticator, email, &sent]() -> QCoro::Task<void> {
        co_await authenticator->sendEmailCode(email);
        if (!self) co_return;
        sent = true;
        self->codeSent_ = true;
        // Counts from the moment the service accepted the request, not from the click. codeSent_
        // is set before, so the render in here already shows the code field.
        self->startCooldown(kEmailCooldownSeconds);
        showSnackBar(self, {i18n::tr(QStringLiteral("login.email.code_sent"),
                                     {{QStringLiteral("email"), email}})});
    });
    if (!self || !sent) co_return;
    // The code is what the user types next: the keyboard goes to its field (unless it went
    // somewhere else on the screen meanwhile).
    QWidget* focused = QApplication::focusWidget();
    if ((!focused || isAncestorOf(focused)) && otp_->isVisible()) otp_->setFocus();
}

// Starts the check without waiting for it; the result arrives through onSignedIn or as an error
// text.
void RepositoryLoginPage::verifyEmailCode() {
    if (busy_) return;
    const QString code = otp_->text().trimmed();
    // An empty field is marked without asking the service. The mark is separate from errorText_
    // and shows under the field.
    if (code.isEmpty()) {
        codeRequired_ = true;
        render();
        return;
    }
    codeRequired_ = false;
    const QString email = email_->text().trimmed();
    QPointer<RepositoryLoginPage> self(this);
    auto authenticator = authenticator_;
    auto onSignedIn = onSignedIn_;
    // The owner's callback is awaited inside guarded, so the page stays busy until the owner has
    // finished, and an exception from it shows like one from the service. It is called through a
    // copy because it may destroy the page.
    guarded([self, authenticator, onSignedIn, email, code]() -> QCoro::Task<void> {
        const OnlineAuthenticationResult result =
            co_await authenticator->verifyEmailCode(email, code);
        // An owner whose page is gone is not called any more.
        if (self && onSignedIn) co_await onSignedIn(result.accountId);
    });
}

// Begins or replaces a cooldown. Restarting the timer gives the new count a full first interval
// instead of the rest of an old one.
void RepositoryLoginPage::startCooldown(int seconds) {
    cooldownTimer_->stop();
    // At least one tick and at most an hour: 0 becomes 1 and 7200 becomes 3600.
    cooldownSeconds_ = std::clamp(seconds, 1, 3600);
    cooldownTimer_->start();
    render();
}

// From 2 the ticks give 1 and then 0, where the timer stops and render allows sending again.
void RepositoryLoginPage::cooldownTick() {
    if (cooldownSeconds_ <= 1) {
        cooldownTimer_->stop();
        cooldownSeconds_ = 0;
    } else {
        --cooldownSeconds_;
    }
    render();
}

// Asks for a code at once, so the user has no further button to press. An earlier code and error
// are dropped first.
void RepositoryLoginPage::chooseTelegram() {
    method_ = Method::telegram;
    telegramCode_.reset();
    errorText_.reset();
    render();
    requestTelegramCode();
}

// Used for the first code, for a retry by hand and for replacing one that ran out. While it is
// busy render shows the spinner in place of the code box.
QCoro::Task<void> RepositoryLoginPage::requestTelegramCode() {
    QPointer<RepositoryLoginPage> self(this);
    auto request = [self]() -> QCoro::Task<void> {
        const QString code = co_await self->generateTelegramCodeWithRetry();
        if (!self) co_return;
        // The code is set before the timers start because checkTelegram returns at once without
        // one. The lifetime is counted from the arrival of the code, not from the request.
        self->telegramCode_ = code;
        self->codeSecondsLeft_ = self->timings_.codeLifetimeSeconds;
        self->startTelegramTimers();
    };
    co_await guarded(request);
}

// Repeats a failed request up to codeAttempts times, with attemptDelay between attempts, and
// throws the last failure to guarded. With 3 attempts there are at most two waits; a value below 1
// still gives one attempt.
QCoro::Task<QString> RepositoryLoginPage::generateTelegramCodeWithRetry() {
    QPointer<RepositoryLoginPage> self(this);
    auto authenticator = authenticator_;
    const int attempts = std::max(timings_.codeAttempts, 1);
    // Copied, since the page and its timings may be gone after a wait.
    const auto delay = timings_.attemptDelay;
    for (int attempt = 1;; ++attempt) {
        // C++ does not allow co_await inside a catch block, so the exception is kept here and the
        // wait happens after the handlers.
        std::exception_ptr failure;
        bool retryable = true;
        try {
            co_return co_await authenticator->generateTelegramCode();
        } catch (const OnlineAuthenticationException& error) {
            failure = std::current_exception();
            // The authenticator's errors say themselves whether another attempt makes sense; one
            // that is not retryable ends the loop at once.
            retryable = error.retryable();
        } catch (const std::exception&) {
            // A time-out or a broken connection may pass on the next attempt.
            failure = std::current_exception();
        }
        if (!retryable || attempt >= attempts) std::rethrow_exception(failure);
        co_await QCoro::sleepFor(delay);
        // With the page gone a further attempt has no use. There is no code to return, so the
        // failure ends the coroutine; guarded catches it and stops at its own check.
        if (!self) std::rethrow_exception(failure);
    }
}

// Both start together, so polling and the countdown belong to the same code.
void RepositoryLoginPage::startTelegramTimers() {
    stopTelegramTimers();
    pollTimer_->start();
    countdownTimer_->start();
}

void RepositoryLoginPage::stopTelegramTimers() {
    pollTimer_->stop();
    countdownTimer_->stop();
}

// With 2 seconds left, one tick shows 1 and the next one replaces the code.
void RepositoryLoginPage::countdownTick() {
    if (codeSecondsLeft_ > 1) {
        --codeSecondsLeft_;
        render();
        return;
    }
    // Stopped and cleared before the request, so the old code is neither polled nor shown
    // meanwhile. The timers start again only when a new code has come; if the request fails they
    // stay stopped and the retry button shows.
    stopTelegramTimers();
    codeSecondsLeft_ = 0;
    telegramCode_.reset();
    render();
    requestTelegramCode();
}

// Asks once whether the shown code has been used to sign in. It does not go through guarded,
// because busy_ would hide the code and disable the back button at each poll. A reply with neither
// result nor exception leaves the timers running, and the next interval asks again.
QCoro::Task<void> RepositoryLoginPage::checkTelegram() {
    // The timer does not wait for a reply, so checking_ drops ticks that fall into a check still
    // under way.
    if (!telegramCode_ || checking_) co_return;
    QPointer<RepositoryLoginPage> self(this);
    checking_ = true;
    const QString code = *telegramCode_;
    auto authenticator = authenticator_;
    auto onSignedIn = onSignedIn_;
    std::optional<OnlineAuthenticationResult> result;
    std::optional<QString> failure;
    bool expired = false;
    try {
        result = co_await authenticator->checkTelegramCode(code);
    } catch (const OnlineAuthenticationException& error) {
        if (error.code() == OnlineAuthenticationErrorCode::invalidCode) {
            // Only noted here, as the new request has to be awaited and that cannot happen in a
            // handler.
            expired = true;
        } else if (self) {
            failure = localizedAuthError(error);
        }
    } catch (const std::exception& error) {
        if (self) failure = localizedAuthError(error);
    }
    if (!self) co_return;
    if (result) {
        // Before the owner is awaited: otherwise the countdown could run out and fetch another
        // code while the sign-in is being completed.
        stopTelegramTimers();
        try {
            if (onSignedIn) co_await onSignedIn(result->accountId);
        } catch (const std::exception&) {
            // Caught here because guarded is not around this call.
            if (self) failure = i18n::tr(QStringLiteral("user_errors.operation_failed"));
        }
        if (!self) co_return;
    } else if (expired) {
        // The server no longer knows the code: a new one replaces it without a word.
        stopTelegramTimers();
        telegramCode_.reset();
        errorText_.reset();
        // This branch returns early and does not reach the reset below; left set, it would stop
        // the polling of the new code.
        checking_ = false;
        render();
        // The last step on purpose: the page may be gone afterwards, and nothing is touched after
        // it.
        co_await requestTelegramCode();
        co_return;
    }
    checking_ = false;
    if (failure) errorText_ = failure;
    render();
}

// Returns to the choice and forgets the state of both forms, including a running cooldown; only
// the typed address stays. render disables the button while busy, so a guarded action is not
// interrupted by it.
void RepositoryLoginPage::back() {
    // Kept before the reset, as it decides which button gets the keyboard.
    const std::optional<Method> left = method_;
    // A countdown left running would request a new code while the choice shows.
    stopTelegramTimers();
    cooldownTimer_->stop();
    method_.reset();
    telegramCode_.reset();
    codeSent_ = false;
    errorText_.reset();
    codeRequired_ = false;
    cooldownSeconds_ = 0;
    otp_->clear();
    render();
    // The keyboard goes back to the button that opened the form (the form's controls are
    // hidden now, and Qt would hand it to the first control of the page).
    QWidget* focused = QApplication::focusWidget();
    // The keyboard is moved only if nothing has it or it is within this page, so focus elsewhere
    // in the window is not taken away.
    if (left && (!focused || isAncestorOf(focused)))
        (*left == Method::email ? chooseEmail_ : chooseTelegram_)->setFocus(Qt::OtherFocusReason);
}

void RepositoryLoginPage::copyTelegramCode() {
    if (!telegramCode_) return;
    QGuiApplication::clipboard()->setText(*telegramCode_);
    showSnackBar(this, {i18n::tr(QStringLiteral("login.code_copied")), {}, {}, kCopiedSnackBarMs});
}

// Waits for a choice and applies it. The texts of this page then change through localeChanged and
// retranslate, not from here.
QCoro::Task<void> RepositoryLoginPage::showLanguageDialog() {
    QPointer<RepositoryLoginPage> self(this);
    auto* dialog = new Dialog(this, i18n::tr(QStringLiteral("login.language_dialog.title")));
    dialog->setObjectName(QStringLiteral("login-language-dialog"));
    const QString current = translations().locale();
    for (const LanguageChoice& choice : kLanguages) {
        const QString locale = QString::fromLatin1(choice.locale);
        auto* row = makeButton(ButtonStyle::text,
                               QString::fromUtf8(choice.flag) + QStringLiteral("   ") +
                                   i18n::tr(QString::fromLatin1(choice.labelKey)),
                               dialog);
        row->setObjectName(QStringLiteral("login-language-") + locale);
        row->setStyleSheet(QStringLiteral("text-align: left; font-size: 16px;"));
        row->setLayoutDirection(Qt::RightToLeft);  // the check mark at the row's end
        if (locale == current)
            row->setIcon(material_icons::icon(QStringLiteral("check"), QColor(0x81, 0xC7, 0x84)));
        // The row's locale is copied into the handler, as the loop variable is gone by the time of
        // the click. It becomes the result of run below.
        connect(row, &QPushButton::clicked, dialog, [dialog, locale] { dialog->finish(locale); });
        dialog->body()->addWidget(row);
    }
    const QString chosen = (co_await dialog->run()).toString();
    // An empty result or the language already in use changes nothing, which spares the application
    // a needless retranslation.
    if (!self || chosen.isEmpty() || chosen == translations().locale()) co_return;
    translations().setLocale(chosen);
}

}  // namespace vellumby

#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/ai/ai_chat_controller.h"
#include "ui/app/theme.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vellumby {

class AiChatMessageWidget;
class GrowingTextEdit;

// The assistant tab: the conversation with the account's assistant, the actions it reports,
// the typing indicator, the last failure and the input; a welcome card (with a Telegram hint
// for an account without Telegram) while the conversation is empty, and only an offline card
// while the services do not offer the assistant.
class AiChatRepositoryView : public QWidget {
    Q_OBJECT
public:
    AiChatRepositoryView(RepositoryScope scope, std::shared_ptr<OnlineAppServices> services,
                         std::shared_ptr<DevicePreferences> preferences,
                         AiChatController::LinkTelegram linkTelegram = {},
                         std::shared_ptr<const Clock> clock = {}, QWidget* parent = nullptr);

    AiChatController* controller() const { return controller_; }
    // The view of another scope (an equal scope changes nothing).
    void setScope(RepositoryScope scope);
    // Brings the widgets in line with the controller.
    void render();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildOnline();
    QWidget* buildWelcome();
    QWidget* buildTypingIndicator();
    void renderMessages();
    void send();
    QCoro::Task<void> askToClear();
    void scrollToBottom();
    // A label with the text of `key`, set again when the interface's language changes.
    QLabel* translatedLabel(const QString& key, theme::TextRole role, QWidget* parent);
    // Runs `apply` now and again whenever the interface's language changes.
    void keepTranslated(std::function<void()> apply);

    AiChatController* controller_;
    AiChatController::LinkTelegram linkTelegram_;
    QStackedWidget* pages_;  // offline card or the online column
    QWidget* offline_;
    QWidget* online_;
    QPushButton* clearButton_;
    QStackedWidget* body_;  // welcome or conversation
    QWidget* welcome_;
    QWidget* telegramHint_;
    QScrollArea* conversationScroll_;
    QVBoxLayout* conversation_;
    QList<AiChatMessageWidget*> messageWidgets_;
    QWidget* typing_;
    QWidget* errorStrip_;
    QLabel* errorLabel_;
    QPushButton* errorRetry_;
    GrowingTextEdit* input_;
    QToolButton* sendButton_;
    QList<std::function<void()>> retranslate_;
};

}  // namespace vellumby

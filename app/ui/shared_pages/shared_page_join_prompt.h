#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace vellumby {

class Spinner;

// From this window width on the join prompt is a dialog; narrower windows get a bottom sheet.
inline constexpr int kJoinPromptDialogMinWidth = 600;

// Asks for an invite code: a dialog on wide windows, a bottom sheet on narrow ones. Gives the
// trimmed, non-empty code, or none when the user cancelled or dismissed the prompt. A prompt
// asked again after a join failed opens with the code the user typed and says what failed.
QCoro::Task<std::optional<QString>> showSharedPageJoinPrompt(QWidget* context, QString code = {},
                                                             QString failure = {});

// The inline field at the top of the shared pages list: a title to create a page with, and a
// link below it that starts joining by invite code.
class SharedPageQuickCreate : public QWidget {
    Q_OBJECT
public:
    using Create = std::function<QCoro::Task<bool>(QString title)>;

    SharedPageQuickCreate(Create onCreate, std::function<void()> onJoin, QString hintText,
                          QString joinLabel, QWidget* parent = nullptr);

    void setTexts(const QString& hintText, const QString& joinLabel);
    bool canSubmit() const;
    bool isSubmitting() const { return submitting_; }
    QCoro::Task<void> submit();
    // While a join waits for the server: the join link is disabled and a progress circle
    // turns beside it, so it shows its work and takes no second press.
    void setJoining(bool joining);
    bool isJoining() const { return joining_; }

private:
    void render();

    Create onCreate_;
    std::function<void()> onJoin_;
    QLineEdit* title_;
    QStackedWidget* createStack_;
    QPushButton* create_;
    QPushButton* join_;
    Spinner* joinSpinner_;
    bool submitting_ = false;
    bool joining_ = false;
};

}  // namespace vellumby

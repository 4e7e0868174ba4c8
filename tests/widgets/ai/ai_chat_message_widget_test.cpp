/*
 * Checks how a chat message is drawn from its role, time and actions. Two tests build messages
 * with a fixed text and time, show them in a fixture window and find the laid-out children by
 * object name; the third calls aiChatActionInfo directly with a table of action names. Expected
 * labels are looked up by the same translation keys, so the checks do not hang on the wording.
 */
#include "widgets/ai/ai_chat_message_widget.h"

#include <QLabel>

#include "support/ui_fixture.h"
#include "widgets/material_icon.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

using AiChatMessageWidgetTest = UiTest;

QString tr(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The hour has one digit and the seconds are not zero, so the expected 09:05 shows both that the
// hour is padded and that the 42 seconds are dropped.
AiChatMessage message(const QString& role, QStringList actions = {}) {
    return AiChatMessage(role, QStringLiteral("Done, see below."),
                         QDateTime(QDate(2024, 5, 1), QTime(9, 5, 42)), std::move(actions));
}

// The message in a shown window, laid out.
AiChatMessageWidget* show(QWidget* window, AiChatMessage value) {
    auto* widget = new AiChatMessageWidget(std::move(value), true, window);
    widget->resize(400, 300);
    widget->show();
    // Runs the pending show and layout events; until then the children have no final positions to
    // compare.
    QCoreApplication::processEvents();
    return widget;
}

TEST_F(AiChatMessageWidgetTest, OnlyTheRoleUserIsDrawnAsTheUsersBubble) {
    QWidget* window = makeWindow();
    // The role is matched exactly: User with a capital gets the assistant's card, just as
    // assistant and system do.
    const struct {
        const char* role;
        bool user;
    } cases[] = {{"user", true}, {"User", false}, {"assistant", false}, {"system", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        AiChatMessageWidget* widget = show(window, message(QString::fromLatin1(c.role)));
        EXPECT_EQ(widget->findChild<QWidget*>(QStringLiteral("ai-chat-user-bubble")) != nullptr,
                  c.user);
        EXPECT_EQ(widget->findChild<QWidget*>(QStringLiteral("ai-chat-assistant-card")) != nullptr,
                  !c.user);
        QWidget* avatar =
            widget->findChild<QWidget*>(c.user ? QStringLiteral("ai-chat-user-avatar")
                                               : QStringLiteral("ai-chat-assistant-avatar"));
        ASSERT_NE(avatar, nullptr);
        // The user's avatar is on the right of the text, the assistant's on the left.
        auto* text = widget->findChild<QLabel*>(QStringLiteral("ai-chat-message-text"));
        // Avatar and text may have different parents, so both corners are mapped into the widget
        // before their x is compared.
        const int avatarX = avatar->mapTo(widget, QPoint()).x();
        const int textX = text->mapTo(widget, QPoint()).x();
        EXPECT_EQ(avatarX > textX, c.user);
        EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(widget->findChild<QLabel*>(QStringLiteral("ai-chat-message-time"))->text(),
                  QStringLiteral("09:05"));
        // The window outlives the loop, so a widget left here would stay in it beneath the next
        // case's.
        delete widget;
    }
}

TEST_F(AiChatMessageWidgetTest, ActionsAreNamedByTheirNormalisedName) {
    // Case and inner spaces are evened out, so "Create Task" finds create_task, and some names are
    // aliases: "Read Notes" gets the get_notes label. A hyphen or a leading space is not evened
    // out: such a name falls back to settings_suggest and is shown as it came.
    const struct {
        const char* action;
        const char* icon;
        QString label;
    } cases[] = {
        {"create_task", "add_task", tr("ai_chat.action.create_task")},
        {"Create Task", "add_task", tr("ai_chat.action.create_task")},
        {"Read Notes", "article", tr("ai_chat.action.get_notes")},
        {"edit_note", "edit_note", tr("ai_chat.action.update_note")},
        {"reschedule_task", "calendar_today", tr("ai_chat.action.reschedule_task")},
        {"create-task", "settings_suggest", QStringLiteral("create-task")},
        {" get_tasks", "settings_suggest", QStringLiteral(" get_tasks")},
        {"Send Email", "settings_suggest", QStringLiteral("Send Email")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(aiChatActionInfo(QString::fromLatin1(c.action)),
                  (AiChatActionInfo{QString::fromLatin1(c.icon), c.label}));
    }
}

TEST_F(AiChatMessageWidgetTest, TheActionBoxListsTheAssistantsActionsInOrder) {
    QWidget* window = makeWindow();
    const QStringList actions = {QStringLiteral("Read Notes"), QStringLiteral("make_coffee")};
    AiChatMessageWidget* assistant = show(window, message(QStringLiteral("assistant"), actions));
    auto* box = assistant->findChild<QWidget*>(QStringLiteral("ai-chat-actions"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("ai-chat-actions-title"))->text(),
              tr("ai_chat.actions_title"));
    QStringList labels;
    for (auto* label : box->findChildren<QLabel*>(QStringLiteral("ai-chat-action-label")))
        labels << label->text();
    // Whole lists are compared, so a missing, extra or swapped entry fails; the unknown
    // make_coffee keeps its place.
    EXPECT_EQ(labels, (QStringList{tr("ai_chat.action.get_notes"), QStringLiteral("make_coffee")}));
    QStringList icons;
    for (auto* icon : box->findChildren<MaterialIcon*>(QStringLiteral("ai-chat-action-icon")))
        icons << icon->name();
    EXPECT_EQ(icons, (QStringList{QStringLiteral("article"), QStringLiteral("settings_suggest")}));

    // No actions, or a user's message with actions: no box.
    EXPECT_EQ(show(window, message(QStringLiteral("assistant")))
                  ->findChild<QWidget*>(QStringLiteral("ai-chat-actions")),
              nullptr);
    EXPECT_EQ(show(window, message(QStringLiteral("user"), actions))
                  ->findChild<QWidget*>(QStringLiteral("ai-chat-actions")),
              nullptr);
}

}  // namespace

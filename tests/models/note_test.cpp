#include "models/note.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "support/qt_printers.h"

using namespace vellumby;

namespace {
const QDateTime kCreated(QDate(2024, 3, 5), QTime(9, 30, 0, 250), Qt::UTC);
}

TEST(Note, BuildsImagesFromPathsAndHasNoTitleOrTaskDate) {
    Note note("Hello", kCreated, "n1", true, {"trip"}, {"assets/a.png", "assets/b.png"});
    EXPECT_EQ(note.title(), "");
    EXPECT_FALSE(note.taskDate().has_value());
    EXPECT_TRUE(note.isTask());
    ASSERT_EQ(note.images().size(), 2);
    EXPECT_EQ(note.images()[0].path(), "assets/a.png");
    EXPECT_FALSE(note.images()[0].data().has_value());
    EXPECT_FALSE(note.images()[0].width().has_value());
    note.images()[0].setDimensions(640, 480);
    EXPECT_EQ(note.images()[0].width(), 640);
    EXPECT_EQ(note.images()[0].height(), 480);

    const Note plain("Text", kCreated, "n2", false);
    EXPECT_TRUE(plain.tags().isEmpty());
    EXPECT_TRUE(plain.images().isEmpty());
    EXPECT_TRUE(plain.attachments().isEmpty());
}

TEST(Note, DisplayTextLeavesOutManagedLinks) {
    const std::pair<const char*, const char*> cases[] = {
        {"![img](assets/photo.png)", ""},
        {"Dinner ![img](./assets/photo.png?v=1)\nwith [friends](https://example.com)",
         "Dinner \nwith [friends](https://example.com)"},
        {"  spaced  ", "spaced"},
    };
    for (const auto& [content, expected] : cases) {
        EXPECT_EQ(Note(QString::fromUtf8(content), kCreated, "n", false).displayText(),
                  QString::fromUtf8(expected));
    }
}

TEST(Note, CopyWithKeepsIdentityAndRebuildsImages) {
    Note note("Old", kCreated, "n1", true, {"a", "b"}, {"assets/x.png"},
              {AttachmentReference{"assets/f.pdf", "f.pdf"}});
    note.images()[0].setDimensions(10, 20);
    note.images()[0].setData(QStringLiteral("AAAA"));
    const Note copy = note.copyWith("New");
    EXPECT_EQ(copy.content(), "New");
    EXPECT_EQ(copy.id(), "n1");
    EXPECT_EQ(copy.createdAt(), kCreated);
    EXPECT_TRUE(copy.isTask());
    EXPECT_EQ(copy.tags(), (QStringList{"a", "b"}));
    ASSERT_EQ(copy.attachments().size(), 1);
    EXPECT_EQ(copy.attachments()[0].name, "f.pdf");
    ASSERT_EQ(copy.images().size(), 1);
    EXPECT_EQ(copy.images()[0].path(), "assets/x.png");
    EXPECT_FALSE(copy.images()[0].width().has_value());
    EXPECT_FALSE(copy.images()[0].data().has_value());
    EXPECT_EQ(note.content(), "Old");
}

TEST(Note, JsonForm) {
    const Note note("Hi", kCreated, "n1", false, {"t"}, {"assets/x.png"},
                    {AttachmentReference{"assets/f.pdf", "f.pdf"}});
    EXPECT_EQ(
        note.toJson().dump(),
        R"({"id":"n1","title":"","content":"Hi","createdAt":"2024-03-05T09:30:00.250Z","tags":["t"],)"
        R"("images":["assets/x.png"],"attachments":[{"path":"assets/f.pdf","name":"f.pdf"}],)"
        R"("isTask":false,"taskDate":null})");
    const Note local("Hi", QDateTime(QDate(2024, 3, 5), QTime(10, 30), QTimeZone("Europe/Berlin")),
                     "n2", true);
    EXPECT_EQ(local.toJson()["createdAt"], "2024-03-05T10:30:00.000");
}

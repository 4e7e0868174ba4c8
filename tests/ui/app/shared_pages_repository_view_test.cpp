#include "ui/app/shared_pages_repository_view.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "domain/shared_pages/unavailable_shared_pages_repository.h"
#include "support/menu_clicks.h"
#include "support/shared_page_editor_fixture.h"
#include "ui/app/theme.h"
#include "ui/shared_pages/shared_page_editor_page.h"
#include "widgets/bottom_sheet.h"
#include "widgets/dialog.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

class SharedPagesRepositoryViewTest : public SharedPageEditorTest {
protected:
    void SetUp() override {
        SharedPageEditorTest::SetUp();
        theme::apply(*qApp);
    }
    void TearDown() override {
        window_.reset();
        settle(20);
        SharedPageEditorTest::TearDown();
    }

    SharedPagesRepositoryView* show(std::shared_ptr<SharedPagesRepository> repository,
                                    int width = 1100) {
        window_ = std::make_unique<QWidget>();
        window_->resize(width, 700);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new SharedPagesRepositoryView(std::move(repository), {.clock = clock_});
        layout->addWidget(view);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return view;
    }
    QWidget* row(const QString& pageId) {
        return window_->findChild<QWidget*>(QStringLiteral("shared-page-row-") + pageId);
    }
    bool waitForRow(const QString& pageId) {
        return processEventsUntil([&] { return row(pageId) && row(pageId)->isVisible(); });
    }
    static void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(10, 10));
    }

    std::unique_ptr<QWidget> window_;
};

TEST_F(SharedPagesRepositoryViewTest, ALocalProfileSeesTheNotice) {
    show(std::make_shared<UnavailableSharedPagesRepository>(
        RepositoryScope::localProfile(kAccountUuid)));
    EXPECT_TRUE(window_->findChild<QWidget*>(QStringLiteral("shared-pages-unavailable")));
    EXPECT_FALSE(window_->findChild<QWidget*>(QStringLiteral("shared-pages-cache")));
}

TEST_F(SharedPagesRepositoryViewTest, ListsThePagesAndFiltersThemByTitle) {
    const QString second = serverPage("Recipes");
    auto* view = show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    ASSERT_TRUE(waitForRow(second));
    EXPECT_FALSE(view->refreshFailed());
    EXPECT_TRUE(row(pageId_)
                    ->findChild<QLabel*>(QStringLiteral("shared-page-row-subtitle"))
                    ->text()
                    .startsWith(QStringLiteral("Updated by you")));

    view->setSearchOpen(true);
    auto* search = window_->findChild<QLineEdit*>(QStringLiteral("shared-pages-search"));
    search->setText(QStringLiteral("RECI"));
    EXPECT_TRUE(processEventsUntil([&] { return !row(pageId_); }));
    EXPECT_TRUE(row(second));
    search->setText(QStringLiteral("nothing like it"));
    EXPECT_TRUE(processEventsUntil(
        [&] { return window_->findChild<QWidget*>(QStringLiteral("shared-pages-empty")); }));
    view->setSearchOpen(false);
    EXPECT_TRUE(waitForRow(pageId_));
    EXPECT_TRUE(waitForRow(second));
}

TEST_F(SharedPagesRepositoryViewTest, ATitleThatLooksLikeMarkupIsShownAsItsText) {
    // A title from the server naming a picture on this computer: shown as markup, the row
    // would read the file and be as tall as the picture.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString picture = folder.filePath(QStringLiteral("large.png"));
    QImage image(400, 400, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    const QString title = QStringLiteral("<img src=\"") + picture + QStringLiteral("\">");
    const QString page = serverPage(title.toStdString());
    show(repository_);
    ASSERT_TRUE(waitForRow(page));
    auto* label = row(page)->findChild<QLabel*>(QStringLiteral("shared-page-row-title"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), title);
    EXPECT_LT(label->sizeHint().height(), 100);
    EXPECT_LT(row(page)->height(), 100);
}

TEST_F(SharedPagesRepositoryViewTest, TheListMenusRefreshFetchesPagesSharedMeanwhile) {
    show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    const QString later = serverPage("Shared meanwhile");
    settle(100);
    ASSERT_EQ(row(later), nullptr);
    click(window_->findChild<QToolButton*>(QStringLiteral("shared-pages-more")));
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("shared-pages-menu"), QStringLiteral("refresh")));
    EXPECT_TRUE(waitForRow(later));
}

TEST_F(SharedPagesRepositoryViewTest, QuickCreateMakesAPageAndOpensItBesideTheList) {
    auto* view = show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    auto* field = window_->findChild<QLineEdit*>(QStringLiteral("shared-page-title-field"));
    field->setText(QStringLiteral("Trip"));
    window_->findChild<QPushButton*>(QStringLiteral("shared-page-create-button"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return view->selected().has_value(); }));
    EXPECT_EQ(view->selected()->title, QStringLiteral("Trip"));
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(view->editor());
    EXPECT_EQ(view->editor()->controller()->pageId(), view->selected()->id);
    EXPECT_TRUE(waitForRow(view->selected()->id));
}

TEST_F(SharedPagesRepositoryViewTest, StayingInAnEditorWithUnsavedTextKeepsItsPage) {
    const QString second = serverPage("Recipes");
    auto* view = show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    ASSERT_TRUE(waitForRow(second));
    click(row(pageId_));
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    SharedPageEditorController* controller = view->editor()->controller();
    ASSERT_TRUE(processEventsUntil([&] { return !controller->isLoading(); }));
    runTask(controller->toggleMode());
    controller->edited(QStringLiteral("unsaved"));

    auto opening = view->open(*runTask(repository_->getPage(second)));
    Dialog* question = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        question = window_->findChild<Dialog*>(QStringLiteral("shared-page-unsaved"));
        return question && question->isVisible();
    }));
    question->findChild<QPushButton*>(QStringLiteral("shared-page-stay"))->click();
    runTask(std::move(opening));
    EXPECT_EQ(view->selected()->id, pageId_);
    EXPECT_EQ(view->editor()->controller(), controller);
}

TEST_F(SharedPagesRepositoryViewTest, ANarrowedWindowShowsTheOpenPageWithABackAction) {
    auto* view = show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    click(row(pageId_));
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    auto* back = view->editor()->findChild<QToolButton*>(QStringLiteral("shared-page-back"));
    EXPECT_FALSE(back->isVisible());
    window_->resize(500, 700);
    ASSERT_TRUE(processEventsUntil([&] { return !view->isWide(); }));
    EXPECT_TRUE(back->isVisible());
    EXPECT_FALSE(window_->findChild<QWidget*>(QStringLiteral("shared-pages-cache"))->isVisible());
    back->click();
    ASSERT_TRUE(processEventsUntil([&] { return !view->selected(); }));
    EXPECT_TRUE(window_->findChild<QWidget*>(QStringLiteral("shared-pages-cache"))->isVisible());
}

TEST_F(SharedPagesRepositoryViewTest, SharingAPageTheServerNoLongerKnowsOpensNothing) {
    auto* view = show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    SharedPageRecord gone = *runTask(repository_->getPage(pageId_));
    gone.id = QStringLiteral("5f0c2a7e-1b7d-4f5e-9a51-000000000099");
    auto choosing = view->options(gone);
    BottomSheet* sheet = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        sheet = window_->findChild<BottomSheet*>(QStringLiteral("shared-page-options"));
        return sheet && sheet->isVisible();
    }));
    sheet->findChild<QPushButton*>(QStringLiteral("shared-page-option-share"))->click();
    runTask(std::move(choosing));
    settle(50);
    EXPECT_FALSE(window_->findChild<Dialog*>(QStringLiteral("shared-page-share-dialog")));
}

}  // namespace

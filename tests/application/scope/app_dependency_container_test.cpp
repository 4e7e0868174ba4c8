/*
 * Checks how a container is built from a scope's bindings, what it refuses, and what it does until
 * it is closed. The tests open real bindings through the fixture, sometimes replace one member,
 * and then hand them to localProfile or onlineAccount. The replacement has to come before the
 * container is built. Later tests drive the finished container: sync statuses move its state
 * stores, attachments go in through its attachment interface, and the Markdown export reads them
 * back. Coroutines are run to their end with runTask, and settle gives published values time to
 * arrive.
 */
#include "application/scope/app_dependency_container.h"

#include <gtest/gtest.h>

#include <QFile>

#include "application/no_network_online_app_services.h"
#include "domain/attachments/attachment_errors.h"
#include "domain/sync/unavailable_sync_conflicts_repository.h"
#include "support/attachment_fixture.h"
#include "support/scope_fixture.h"
#include "support/test_sync_coordinator.h"
#include "support/unreadable_blob.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const RepositoryScope kAccountScope =
    RepositoryScope::onlineAccount(QString::fromStdString(kAccount));

// Keeps the bindings a test opens and closes them at the end, also when the container was refused
// and so nobody else would close them.
class AppDependencyContainerTest : public ::testing::Test {
protected:
    std::shared_ptr<DriftAppBindings> open(const RepositoryScope& scope) {
        auto bindings = runTask(
            DriftAppBindings::open(scope, fixture_.preferences, fixture_.bindingsOptions()));
        opened_.push_back(bindings);
        return bindings;
    }
    void TearDown() override {
        // Some tests have already closed their container, and with it the database, so closing the
        // bindings once more must do no harm.
        for (const auto& bindings : opened_) runTask(bindings->close());
    }

    // Declared before opened_ and therefore destroyed after it: the bindings are released while
    // the preferences they were opened with still exist.
    ScopeEnvironmentFixture fixture_;
    std::vector<std::shared_ptr<DriftAppBindings>> opened_;
};

}  // namespace

TEST_F(AppDependencyContainerTest, BindingsOfAnotherScopeAreRefused) {
    auto bindings = open(kLocalScope);
    try {
        AppDependencyContainer::localProfile(bindings, kOtherLocalScope);
        ADD_FAILURE() << "built";
    } catch (const ScopeBindingMismatch& mismatch) {
        // The expected scope is the one asked for, the found one is that of the bindings.
        EXPECT_EQ(mismatch.message(), QStringLiteral("Expected bindings for ") +
                                          kOtherLocalScope.toString() + QStringLiteral(", got ") +
                                          kLocalScope.toString());
        EXPECT_EQ(mismatch.found(), kLocalScope);
    }
}

TEST_F(AppDependencyContainerTest, ARepositoryOfAnotherScopeIsRefused) {
    auto bindings = open(kLocalScope);
    // The bindings themselves still match the requested scope; only this one repository differs.
    // The refusal therefore shows that the repositories are checked one by one, beyond the scope
    // of the bindings.
    bindings->conflictsRepository =
        std::make_shared<UnavailableSyncConflictsRepository>(kOtherLocalScope);
    try {
        AppDependencyContainer::localProfile(bindings, kLocalScope);
        ADD_FAILURE() << "built";
    } catch (const ScopeBindingMismatch& mismatch) {
        EXPECT_EQ(mismatch.expected(), kLocalScope);
        EXPECT_EQ(mismatch.found(), kOtherLocalScope);
    }
}

TEST_F(AppDependencyContainerTest, EachKindOfContainerRequiresItsVariants) {
    auto local = open(kLocalScope);
    auto account = open(kAccountScope);
    const auto services = std::make_shared<NoNetworkOnlineAppServices>(kAccountScope);
    // Gives the refusal's message, or "built" when nothing was thrown, so a container built by
    // mistake shows up as a plain difference of texts. Exceptions of other types are not caught
    // and fail the test.
    const auto refusal = [](const std::function<void()>& build) {
        try {
            build();
        } catch (const ArgumentError& error) {
            return error.message();
        }
        return QStringLiteral("built");
    };
    // The requested scope is the bindings' own, here and in the next case, so no scope mismatch
    // can hide the refusal of the wrong kind of bindings.
    EXPECT_EQ(refusal([&] { AppDependencyContainer::localProfile(account, kAccountScope); }),
              QStringLiteral("Local container requires no-network bindings"));
    // The services belong to the account while the scope is local, yet the message is about the
    // bindings: their kind is checked first.
    EXPECT_EQ(refusal([&] { AppDependencyContainer::onlineAccount(local, services, kLocalScope); }),
              QStringLiteral("Online container requires online-only bindings"));
}

TEST_F(AppDependencyContainerTest, EveryRepositoryOfAReadyContainerCarriesItsScope) {
    for (const auto& scope : {kLocalScope, kAccountScope}) {
        auto bindings = open(scope);
        auto container =
            scope.isLocalProfile()
                ? AppDependencyContainer::localProfile(bindings, scope)
                : AppDependencyContainer::onlineAccount(
                      bindings, std::make_shared<NoNetworkOnlineAppServices>(scope), scope);
        const auto& b = *container->bindings;
        for (const RepositoryScope& found :
             {b.journalRepository->scope(), b.pagesRepository->scope(), b.tasksRepository->scope(),
              b.peopleRepository->scope(), b.searchRepository->scope(),
              b.categoriesRepository->scope(), b.attachmentsRepository->scope(),
              b.linkedDeleteRepository->scope(), b.sharedPagesRepository->scope(),
              b.accountSettingsRepository->scope(), b.conflictsRepository->scope()})
            EXPECT_EQ(found, scope);
        // Only a local profile can read its database usage: the function is set for kLocalScope
        // and null for kAccountScope.
        EXPECT_EQ(container->readLocalDatabaseUsage == nullptr, scope.isOnlineAccount());
        // Both states stay unknown until a sync status or a caller sets them.
        EXPECT_EQ(container->authState->value(), AuthStatus::unknown);
        EXPECT_EQ(container->connectivityState->value(), ConnectivityStatus::unknown);
    }
}

// The auth and connectivity states follow the sync statuses.
TEST_F(AppDependencyContainerTest, SyncStatusesMoveTheRuntimeStates) {
    auto bindings = open(kAccountScope);
    auto coordinator = std::make_shared<TestSyncCoordinator>();
    // Put in place before the container is built, so that the statuses published below reach the
    // container's states.
    bindings->syncCoordinator = coordinator;
    auto container = AppDependencyContainer::onlineAccount(
        bindings, std::make_shared<NoNetworkOnlineAppServices>(kAccountScope), kAccountScope);
    QList<ConnectivityStatus> published;
    // Listens before the first step. The initial unknown is not among the expected values, so a
    // listener hears changes only, not the current value.
    auto listening = container->connectivityState->changes().listen(
        [&published](const ConnectivityStatus& status) { published.push_back(status); });

    // One status and the states expected after it. An empty authBefore leaves the auth state as
    // the previous step left it, so the steps build on each other and their order matters.
    struct Step {
        SyncPhase phase;
        std::optional<AuthStatus> authBefore;
        AuthStatus auth;
        ConnectivityStatus connectivity;
    };
    // Connectivity starts as unknown and goes online, offline, offline, offline, online. The two
    // repeats are dropped, which leaves the three published values checked at the end. The same
    // idle phase changes nothing in the third step but brings connectivity back online in the
    // fifth, because the auth state is authenticated by then.
    const Step steps[] = {
        {SyncPhase::authRequired, {}, AuthStatus::required, ConnectivityStatus::online},
        {SyncPhase::offline, {}, AuthStatus::required, ConnectivityStatus::offline},
        // Not authenticated: idle leaves connectivity alone.
        {SyncPhase::idle, {}, AuthStatus::required, ConnectivityStatus::offline},
        {SyncPhase::bootstrapping, AuthStatus::authenticated, AuthStatus::authenticated,
         ConnectivityStatus::offline},
        {SyncPhase::idle, {}, AuthStatus::authenticated, ConnectivityStatus::online},
    };
    for (const auto& step : steps) {
        // Set before the status is published, since the container's reaction depends on the auth
        // state it finds.
        if (step.authBefore) container->authState->setValue(*step.authBefore);
        coordinator->broadcast.publish(SyncStatus(step.phase));
        settle();
        EXPECT_EQ(container->authState->value(), step.auth);
        EXPECT_EQ(container->connectivityState->value(), step.connectivity);
    }
    // Equal values are not published again.
    EXPECT_EQ(published,
              (QList<ConnectivityStatus>{ConnectivityStatus::online, ConnectivityStatus::offline,
                                         ConnectivityStatus::online}));
    runTask(container->close());
}

TEST_F(AppDependencyContainerTest, CloseStopsSyncAndClosesTheDatabase) {
    auto bindings = open(kAccountScope);
    auto coordinator = std::make_shared<TestSyncCoordinator>();
    bindings->syncCoordinator = coordinator;
    auto container = AppDependencyContainer::onlineAccount(
        bindings, std::make_shared<NoNetworkOnlineAppServices>(kAccountScope), kAccountScope);
    runTask(container->close());
    EXPECT_TRUE(coordinator->broadcast.isClosed());
    // Counts the descriptors still open on the database file, which shows that the file itself was
    // released and not merely that close returned.
    EXPECT_EQ(openDescriptorsOf(fixture_.databaseFile(kAccountScope)), 0);
    // The state stores are closed: nothing more is published.
    int published = 0;
    // Listening to a closed store and setting its value must both be possible without an
    // exception; the value just reaches nobody.
    auto listening =
        container->authState->changes().listen([&published](const AuthStatus&) { ++published; });
    container->authState->setValue(AuthStatus::authenticated);
    settle();
    EXPECT_EQ(published, 0);
}

TEST_F(AppDependencyContainerTest, TheMarkdownExportReadsTheScopeAndItsAttachmentCopies) {
    auto bindings = open(kLocalScope);
    auto container = AppDependencyContainer::localProfile(bindings, kLocalScope);
    const QString page = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950f");
    // The page is saved first because the attachments below name it as their parent. Its fixed id
    // appears again in the archive's entry names.
    runTask(bindings->pagesRepository->savePage({.id = page,
                                                 .title = QStringLiteral("Plans"),
                                                 .content = {},
                                                 .updatedAt = QDateTime::currentDateTimeUtc()}));
    const QList<AttachmentRecord> added = runTask(
        container->attachmentUi->add(page, RepositoryAttachmentParentType::page,
                                     {PendingAttachment{.name = QStringLiteral("map.txt"),
                                                        .sizeBytes = 6,
                                                        .bytes = "a map!",
                                                        .kind = AttachmentKind::document},
                                      PendingAttachment{.name = QStringLiteral("gone.txt"),
                                                        .sizeBytes = 4,
                                                        .bytes = "gone",
                                                        .kind = AttachmentKind::document}}));
    // Fatal, because at(1) below needs both records.
    ASSERT_EQ(added.size(), 2);
    // The second copy is lost on the disk: the export leaves it out and says so.
    const QUrl lost = runTask(container->attachmentUi->prepareOpen({.record = added.at(1)}));
    ASSERT_TRUE(QFile::remove(lost.toLocalFile()));

    const QString target = fixture_.dir.filePath(QStringLiteral("export.zip"));
    const MarkdownExportResult result = runTask(container->markdownExport()->build(target));
    // A missing attachment is reported by its name followed by its id in brackets, which tells
    // apart two files of the same name.
    EXPECT_EQ(result.missingAttachments,
              QStringList{QStringLiteral("gone.txt (") + added.at(1).id + QStringLiteral(")")});
    // A zip archive stores its entry names uncompressed, so a search through the raw bytes finds
    // them without unpacking.
    const QByteArray archive = readFile(target);
    EXPECT_TRUE(archive.contains("pages/Plans-" + page.toUtf8() + ".md"));
    EXPECT_TRUE(archive.contains("assets/" + added.at(0).id.toUtf8() + "-map.txt"));
    runTask(container->close());
}

// A blob that cannot be read completely for a while (unreadable, or larger than any blob) is
// never taken for a damaged one: opening it, retrying it and exporting it report it and leave
// the file, and once it reads again each of them finds it.
TEST_F(AppDependencyContainerTest, ABlobThatCannotBeReadForAWhileIsKeptAndReported) {
    auto bindings = open(kLocalScope);
    auto container = AppDependencyContainer::localProfile(bindings, kLocalScope);
    const QString page = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950f");
    runTask(bindings->pagesRepository->savePage({.id = page,
                                                 .title = QStringLiteral("Plans"),
                                                 .content = {},
                                                 .updatedAt = QDateTime::currentDateTimeUtc()}));
    const QList<AttachmentRecord> added = runTask(
        container->attachmentUi->add(page, RepositoryAttachmentParentType::page,
                                     {PendingAttachment{.name = QStringLiteral("scan.pdf"),
                                                        .sizeBytes = 7,
                                                        .bytes = "%PDF-1.",
                                                        .kind = AttachmentKind::document}}));
    ASSERT_EQ(added.size(), 1);
    const AttachmentUiItem item{.record = added.at(0), .phase = AttachmentUiPhase::ready};
    const QString blob = bindings->attachmentStore->paths().blobFile(item.record.id);
    const QString label = QStringLiteral("scan.pdf (") + item.record.id + QStringLiteral(")");

    // What each entry reports while the blob cannot be read, and once it can.
    const auto uiFailure = [](const std::function<void()>& call) -> QString {
        try {
            call();
        } catch (const AttachmentUiException& error) {
            return error.code();
        } catch (const std::exception& other) {
            return QStringLiteral("other: ") + QString::fromUtf8(other.what());
        }
        return QStringLiteral("(none)");
    };
    // Each call can be repeated, as it runs once while the blob is unreadable and once after it is
    // restored. The export reports through its list of missing attachments instead of an
    // exception, so its empty text means that nothing was missing.
    const struct {
        const char* entry;
        std::function<QString()> call;
        QString whileUnreadable;
        QString afterwards;
    } entries[] = {
        {"open",
         [&] { return uiFailure([&] { runTask(container->attachmentUi->prepareOpen(item)); }); },
         QStringLiteral("local_blob_unreadable"), QStringLiteral("(none)")},
        {"retry", [&] { return uiFailure([&] { runTask(container->attachmentUi->retry(item)); }); },
         QStringLiteral("local_blob_unreadable"),
         // Intact in a local profile: there is nothing to upload to.
         QStringLiteral("other: AttachmentStateException(upload_forbidden_for_local_profile)")},
        {"export",
         [&] {
             // The same target is used for all four builds (two kinds of failure, before and after
             // restoring), so a later export has to replace the earlier archive.
             const QString target = fixture_.dir.filePath(QStringLiteral("export.zip"));
             return runTask(container->markdownExport()->build(target))
                 .missingAttachments.join(", ");
         },
         label, QString()},
    };
    // Two failures with three entries make six rounds on the same blob. Each round has to leave it
    // intact, or the next would start from a damaged file.
    for (const BlobReadFailure failure :
         {BlobReadFailure::unreadable, BlobReadFailure::overLimit}) {
        for (const auto& entry : entries) {
            SCOPED_TRACE(std::string(entry.entry) + ", " + nameOf(failure));
            UnreadableBlob unreadable(blob, failure);
            EXPECT_EQ(entry.call(), entry.whileUnreadable);
            // Checked before restore, while the fault still lasts: the call that failed must not
            // have removed the file.
            EXPECT_TRUE(unreadable.present());
            unreadable.restore();
            // The same call has to get past reading now. For retry this shows in a different
            // refusal, the one about uploading from a local profile.
            EXPECT_EQ(entry.call(), entry.afterwards);
            EXPECT_EQ(readFile(blob), QByteArray("%PDF-1."));
        }
    }
    runTask(container->close());
}

/*
 * Tests a replacement request whose encoded body is kept as exact text, and the journal that
 * stores one such request in a file until it is completed or discarded. The request tests need no
 * file: they build or decode bodies and check the text or the error. The journal tests share a
 * fixture that gives them a file in a temporary folder, and they drive the journal's tasks to
 * their end with runTask. A stored request blocks the saving of a different one, so a test that
 * saves a second request has to discard the first. The last test kills a helper process at a named
 * step of a save and then loads what is left on the disk.
 */
#include "data/sync/personal_replacement_journal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include "support/run_task.h"
#include "support/transfer_fixture.h"
#include "sync/contracts/sync_v5_contract_exception.h"
#include "utils/format_error.h"
#include "utils/json_text.h"

using namespace vellumby;
using namespace vellumby::test;
using Json = nlohmann::ordered_json;

namespace {

const QUrl kJournalServer(QStringLiteral("https://sync.example.com"));

PersonalReplacementRequest smallRequest(
    const QString& operationId = QString::fromStdString(kOperationId)) {
    // The first argument sets how many entities follow the leading document, and the generation is
    // left to its default. Other tests count on that default being 3: they search the body for
    // "expected_generation":3 and compare the pending generation with 3.
    return largeReplacementRequest(3, operationId);
}

// Turns the outcome of a call into text, so one comparison checks both the type and the message of
// an error. An exception of another type comes back with "other: " in front and a call that
// succeeds as "(no failure)", so neither can equal an expected message.
template <typename E, typename F>
QString journalFailureText(F call) {
    // Handlers are tried in order, so the one for E has to stand before std::exception; the other
    // way round, an E derived from it would be reported as "other: ".
    try {
        call();
    } catch (const E& error) {
        return error.toString();
    } catch (const std::exception& other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("(no failure)");
}

// GoogleTest builds a new fixture for each test, so each starts with an empty folder. The journal
// sits in a subfolder, attachments, that does not exist at first.
class JournalTest : public ::testing::Test {
protected:
    QString file() const {
        return dir.path() + QStringLiteral("/attachments/personal_replacement.json");
    }
    // Gives a new journal object over the same file at each call, which lets a test load what
    // another object or process wrote. Server and profile are the ones journalText uses by
    // default, so its default text belongs to this journal.
    std::unique_ptr<PersonalReplacementJournal> journal(
        PersonalReplacementJournal::Options options = {}) {
        return std::make_unique<PersonalReplacementJournal>(
            file(), kJournalServer, RepositoryScope::localProfile(kProfileUuid), options);
    }
    // Replaces the whole file, as WriteOnly alone truncates it, and closes it when out goes out of
    // scope. The folder is made first because a test may write here before a journal has saved
    // anything. A failed ASSERT_TRUE leaves this helper only, not the calling test.
    void writeFile(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(file()).absolutePath());
        QFile out(file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    // Builds the expected file by hand, independently of the journal class. The ordered JSON type
    // keeps keys in the order they are set, so moving a line changes the bytes. The body goes in
    // as a string, not as nested JSON, so its exact text survives the round trip.
    QByteArray journalText(const std::string& body, const QString& source = kProfileUuid,
                           const QString& server = kJournalServer.toString()) {
        Json j = Json::object();
        j["version"] = 1;
        j["source_id"] = source.toStdString();
        j["server"] = server.toStdString();
        j["request"] = body;
        return QByteArray::fromStdString(j.dump());
    }

    QTemporaryDir dir;
};

}  // namespace

TEST(PersonalReplacementRequest, EncodesTheBodyOnceInItsKeyOrderWithAnExact64BitGeneration) {
    const qint64 largest = PersonalReplacementRequest::kMaxExpectedGeneration;
    // The id is passed in capitals and has to come back, and stand in the body, as kOperationId.
    const auto request =
        largeReplacementRequest(1, QStringLiteral("3B4C5D6E-7F80-4912-A3B4-C5D6E7F80912"), largest);
    EXPECT_EQ(request.operationId(), QString::fromStdString(kOperationId));
    EXPECT_EQ(request.expectedGeneration(), largest);
    // The generation 9223372036854775806 is two below 2^63. A double cannot hold it and would
    // round it to 9223372036854775808, so these digits appear only if the number stays an integer
    // throughout.
    const std::string prefix = R"({"schema_version":2,"confirmed_account_id":")" + kAccount +
                               R"(","operation_id":")" + kOperationId +
                               R"(","expected_generation":9223372036854775806,"entities":[)";
    EXPECT_EQ(request.encodedBody().substr(0, prefix.size()), prefix);
    // Rebuilt from itself, the body is the same text, and the generation is not a double.
    const auto rebuilt = PersonalReplacementRequest::fromEncodedBody(request.encodedBody());
    EXPECT_EQ(rebuilt.encodedBody(), request.encodedBody());
    EXPECT_EQ(rebuilt.expectedGeneration(), largest);
    // A count of 1 gives two entities: the document and one more after it.
    EXPECT_EQ(request.toJson()["entities"].size(), 2u);
}

TEST(PersonalReplacementRequest, RefusesOutOfRangeGenerationsNonCanonicalIdsAndOversizedBodies) {
    // One value is negative and the other is 9223372036854775807, just one above the largest
    // accepted generation.
    for (const qint64 generation : {qint64(-1), std::numeric_limits<qint64>::max()}) {
        const QString text = journalFailureText<ArgumentError>(
            [&] { largeReplacementRequest(1, QString::fromStdString(kOperationId), generation); });
        EXPECT_TRUE(text.contains(QStringLiteral("expectedGeneration"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QString::number(generation))) << qPrintable(text);
    }
    EXPECT_TRUE(journalFailureText<ArgumentError>([] {
                    largeReplacementRequest(1, QStringLiteral("not-a-uuid"));
                }).contains(QStringLiteral("must be a canonical UUID")));
    // Entities of 256,000 bytes each: 131 pass 32 MiB (the construction checks the size, the
    // contract checks the entities).
    const auto entities = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) list.push_back(Json{{"text", std::string(256000, 'x')}});
        return list;
    };
    const QString account = QString::fromStdString(kAccount);
    const QString operation = QString::fromStdString(kOperationId);
    // Each entity takes 256,011 bytes with its key, quotes and braces. With commas, 130 of them
    // make 33,281,559 bytes, under the 33,554,432 of 32 MiB, and 132 make 33,793,583, over it
    // before the other keys are counted.
    EXPECT_NO_THROW(PersonalReplacementRequest(account, entities(130), 3, operation));
    EXPECT_TRUE(journalFailureText<ArgumentError>([&] {
                    PersonalReplacementRequest(account, entities(132), 3, operation);
                }).contains(QStringLiteral("Personal replacement exceeds the HTTP body limit")));
}

TEST(PersonalReplacementRequest, RefusesEverySavedBodyThatIsNotItsOwnEncoding) {
    const std::string body = smallRequest().encodedBody();
    // Changes the first match only. The searched text has to be in the body: if it is not, find
    // gives npos and replace throws std::out_of_range.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = body;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    // Holds the same values as the body, with operation_id moved ahead of confirmed_account_id. As
    // the keys keep their insertion order, only the text differs, which is enough for a refusal.
    Json reordered = Json::object();
    const Json decoded = smallRequest().toJson();
    for (const char* key : {"schema_version", "operation_id", "confirmed_account_id",
                            "expected_generation", "entities"})
        reordered[key] = decoded[key];
    Json withoutEntities = decoded;
    withoutEntities.erase("entities");
    Json badEntity = decoded;
    // The number goes after valid entities and the five keys stay as they were, so the error has
    // to come from the check of the single entity.
    badEntity["entities"].push_back(7);
    struct Case {
        const char* name;
        std::string body;
        QString error;
    };
    // An empty error marks the one body that must be accepted. The oversized body is nothing but
    // spaces and not JSON, so its error also shows that the size is checked before the text is
    // parsed.
    const std::vector<Case> cases = {
        {"reordered keys", reordered.dump(), QStringLiteral("Saved replacement encoding changed")},
        {"white space", decoded.dump(1), QStringLiteral("Saved replacement encoding changed")},
        {"the body itself", body, QString()},
        {"four keys", withoutEntities.dump(), QStringLiteral("Invalid saved replacement request")},
        {"not an object", "[1,2]", QStringLiteral("Invalid saved replacement request")},
        {"schema version 3", replaced("\"schema_version\":2", "\"schema_version\":3"),
         QStringLiteral("Invalid saved replacement request")},
        {"generation as text",
         replaced("\"expected_generation\":3", "\"expected_generation\":\"3\""),
         QStringLiteral("Invalid saved replacement request")},
        {"generation as a real",
         replaced("\"expected_generation\":3", "\"expected_generation\":3.0"),
         QStringLiteral("Invalid saved replacement request")},
        {"entity not an object", badEntity.dump(),
         QStringLiteral("Invalid saved replacement entity")},
        {"too large", std::string(PersonalReplacementRequest::kMaxBodyBytes + 1, ' '),
         QStringLiteral("Replacement body is too large")},
    };
    for (const Case& c : cases) {
        if (c.error.isEmpty()) {
            EXPECT_EQ(PersonalReplacementRequest::fromEncodedBody(c.body).encodedBody(), body)
                << c.name;
            continue;
        }
        EXPECT_EQ(journalFailureText<FormatError>(
                      [&] { PersonalReplacementRequest::fromEncodedBody(c.body); }),
                  c.error)
            << c.name;
    }
    // An entity that breaks the contract fails with the contract's own error.
    Json brokenPayload = decoded;
    brokenPayload["entities"][0]["payload"]["document_type"] = "diary";
    EXPECT_THROW(PersonalReplacementRequest::fromEncodedBody(brokenPayload.dump()),
                 SyncV5ContractException);
}

TEST_F(JournalTest, RefusesAProfileScopeOrServerAddressItCannotServe) {
    const RepositoryScope profile = RepositoryScope::localProfile(kProfileUuid);
    // Each case has a single fault: the first pairs an account scope with a good server, and the
    // others pair the good profile with a bad address.
    const std::vector<std::pair<RepositoryScope, QUrl>> cases = {
        {RepositoryScope::onlineAccount(kAccountUuid), kJournalServer},
        {profile, QUrl(QStringLiteral("ftp://sync.example.com"))},
        {profile, QUrl(QStringLiteral("https://user@sync.example.com"))},
        {profile, QUrl(QStringLiteral("https://sync.example.com/?a=1"))},
        {profile, QUrl(QStringLiteral("https://sync.example.com/#top"))},
        {profile, QUrl(QStringLiteral("/relative"))},
    };
    for (const auto& [scope, server] : cases) {
        // The bindings are captured through named references because C++17 does not let a lambda
        // capture a structured binding directly.
        EXPECT_TRUE(journalFailureText<ArgumentError>([&, &scope = scope, &server = server] {
                        PersonalReplacementJournal(file(), server, scope);
                    }).contains(QStringLiteral("Invalid replacement journal scope/server")))
            << qPrintable(server.toString());
    }
}

TEST_F(JournalTest, SavesTheFourKeysInOrderAndLoadsTheSameBody) {
    auto j = journal();
    // Without a file, load gives an empty result and does not fail.
    EXPECT_FALSE(runTask(j->load()));
    const auto request = smallRequest();
    runTask(j->save(request));
    QFile saved(file());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), journalText(request.encodedBody()));
    const auto loaded = runTask(j->load());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->encodedBody(), request.encodedBody());
}

// A body read back while it was written keeps that standing only while ids are written over
// ids: any other text written over it is read back again when the journal is saved.
TEST_F(JournalTest, ReadsBackABodyAgainOnlyWhenMoreThanIdsWereWrittenOverIt) {
    const std::string day = TransferWorld::idOf('d', 0).toStdString();
    const std::string otherDay = TransferWorld::idOf('d', 1).toStdString();
    struct Case {
        const char* name;
        std::string writtenOver;
        bool readsBack;
    };
    for (const Case& c : {Case{"another id", otherDay, true},
                          Case{"an id in capitals",
                               QString::fromStdString(otherDay).toUpper().toStdString(), false}}) {
        SCOPED_TRACE(c.name);
        // The first case leaves a journal behind; it would make the check for a missing file in
        // the second case fail.
        QFile::remove(file());
        PersonalReplacementRequest::Writer writer(QString::fromStdString(kAccount), 3,
                                                  QString::fromStdString(kOperationId));
        writer.append({{"entity_type", "document"},
                       {"entity_id", day},
                       {"payload", largeReplacementRequest(0).toJson()["entities"][0]["payload"]}});
        // The day id also stands in the first entity as its entity_id, so the position returned
        // for the note is handed to find along with the id.
        const std::size_t noteAt =
            writer.append(largeReplacementRequest(1).toJson()["entities"][1]);
        // This has to come before the overwrite: the test is about whether a body already read
        // back keeps that standing after a change.
        writer.checkReadsBack();
        writer.overwrite(writer.find(day, noteAt), c.writtenOver);
        const PersonalReplacementRequest request = writer.finish();
        EXPECT_EQ(request.readsBack(), c.readsBack);
        auto j = journal();
        if (c.readsBack) {
            runTask(j->save(request));
            const auto loaded = runTask(j->load());
            ASSERT_TRUE(loaded);
            EXPECT_EQ(loaded->encodedBody(), request.encodedBody());
        } else {
            // The save reads this body again, and the contract refuses the id in capitals before a
            // journal file appears.
            EXPECT_THROW(runTask(j->save(request)), SyncV5ContractException);
            EXPECT_FALSE(QFile::exists(file()));
        }
    }
}

TEST_F(JournalTest, ForcesTheWorkFileToTheDiskBeforeRenamingItOverTheJournal) {
    QStringList steps;
    // Starts as true so that the check below also fails if the file_synced step is never reported.
    bool journalExistedAtSync = true;
    PersonalReplacementJournal::Options options;
    options.onStep = [&](const QString& step, const QString&) {
        steps << step;
        if (step == QLatin1String("file_synced")) journalExistedAtSync = QFile::exists(file());
    };
    auto j = journal(options);
    runTask(j->save(smallRequest()));
    // The contents reach the disk before the journal's name points to them, so a crash cannot
    // leave that name on a half-written file. Syncing the folder afterwards makes the rename
    // itself last.
    EXPECT_EQ(steps, QStringList({"file_synced", "renamed", "folder_synced"}));
    EXPECT_FALSE(journalExistedAtSync);
    // The same request again writes nothing; another one is refused.
    runTask(j->save(smallRequest()));
    EXPECT_EQ(steps.size(), 3);
    EXPECT_EQ(
        journalFailureText<StateError>([&] {
            runTask(j->save(smallRequest(QStringLiteral("11111111-2222-4333-8444-555555555555"))));
        }),
        QStringLiteral("A different replacement is still pending"));
    // The refused save leaves no second file listed beside the journal.
    EXPECT_EQ(QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files),
              QStringList({"personal_replacement.json"}));
}

TEST_F(JournalTest, RefusesJournalsOfAnotherProfileServerOrFormat) {
    const std::string body = smallRequest().encodedBody();
    Json extra = json_text::parse(journalText(body));
    extra["more"] = 1;
    Json version2 = json_text::parse(journalText(body));
    version2["version"] = 2;
    Json requestObject = json_text::parse(journalText(body));
    requestObject["request"] = smallRequest().toJson();
    // Each text is well-formed JSON and departs from a valid journal in one respect, so all of
    // them end in the same error.
    const std::vector<std::pair<const char*, QByteArray>> invalid = {
        {"other profile", journalText(body, kAccountUuid)},
        {"other server",
         journalText(body, kProfileUuid, QStringLiteral("https://other.example.com"))},
        {"fifth key", QByteArray::fromStdString(extra.dump())},
        {"version 2", QByteArray::fromStdString(version2.dump())},
        {"request as an object", QByteArray::fromStdString(requestObject.dump())},
        {"a list", "[]"},
    };
    for (const auto& [name, text] : invalid) {
        writeFile(text);
        // The temporary journal lives until the end of the full expression, so it still exists
        // while runTask drives its load.
        EXPECT_EQ(journalFailureText<FormatError>([&] { runTask(journal()->load()); }),
                  QStringLiteral("Invalid replacement journal"))
            << name;
    }
    writeFile("{\"version\":");
    EXPECT_THROW(runTask(journal()->load()), FormatError);
    // The outer object is valid here and only the request inside is indented, so the error of the
    // request's own decoding comes through load.
    writeFile(journalText(json_text::parse(std::string_view(body)).dump(2)));
    EXPECT_EQ(journalFailureText<FormatError>([&] { runTask(journal()->load()); }),
              QStringLiteral("Saved replacement encoding changed"));
    // Just over 64 MiB + 4 KiB (a sparse file): refused before it is read.
    writeFile("{}");
    QFile big(file());
    // Resizing works by file name on an existing file, which is why a small one is written first.
    ASSERT_TRUE(big.resize(PersonalReplacementJournal::kMaxFileBytes + 1));
    EXPECT_EQ(journalFailureText<FormatError>([&] { runTask(journal()->load()); }),
              QStringLiteral("Replacement journal is too large"));
}

TEST_F(JournalTest, ASecondCallWhileOneRunsFailsAtOnceAsBusy) {
    auto j = journal();
    runTask(j->save(smallRequest()));
    // The load has to claim the journal before load() returns, as the calls below expect it to be
    // busy although loading is not run to its end until later.
    auto loading = j->load();  // reads on a pool thread meanwhile
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(journalFailureText<StateError>([&] { runTask(j->pending()); }),
                  QStringLiteral("Replacement journal is busy"));
    }
    EXPECT_EQ(journalFailureText<StateError>([&] { runTask(j->complete(smallRequest())); }),
              QStringLiteral("Replacement journal is busy"));
    EXPECT_TRUE(runTask(std::move(loading)));
    // The flag clears after a failure as well.
    const auto other = smallRequest(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    // The mismatch leaves the stored request in place, so the load after it shows both that the
    // journal is free again and that nothing was deleted.
    EXPECT_EQ(journalFailureText<StateError>([&] { runTask(j->complete(other)); }),
              QStringLiteral("Replacement completion does not match"));
    EXPECT_TRUE(runTask(j->load()));
}

TEST_F(JournalTest, CompleteDeletesOnlyTheStoredRequest) {
    auto j = journal();
    // With nothing stored, complete fails with the same error as for a different request.
    EXPECT_EQ(journalFailureText<StateError>([&] { runTask(j->complete(smallRequest())); }),
              QStringLiteral("Replacement completion does not match"));
    runTask(j->save(smallRequest()));
    runTask(j->complete(smallRequest()));
    EXPECT_FALSE(QFile::exists(file()));
}

// The transfer page learns, before it starts, that a saved request will be sent again and
// when its copy was made.
TEST_F(JournalTest, PendingTellsTheSavedRequestAndTheTimeOfItsCopy) {
    auto j = journal();
    EXPECT_FALSE(runTask(j->pending()));
    runTask(j->save(smallRequest()));
    const QDateTime copied = QDateTime(QDate(2024, 3, 5), QTime(9, 30), QTimeZone::utc());
    QFile saved(file());
    // ReadWrite keeps the contents, where WriteOnly would empty the file, and setFileTime needs
    // the file to be open.
    ASSERT_TRUE(saved.open(QIODevice::ReadWrite));
    ASSERT_TRUE(saved.setFileTime(copied, QFileDevice::FileModificationTime));
    saved.close();
    const auto pending = runTask(j->pending());
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->confirmedAccountId, QString::fromStdString(kAccount));
    EXPECT_EQ(pending->operationId, QString::fromStdString(kOperationId));
    EXPECT_EQ(pending->expectedGeneration, 3);
    // The time comes from the file's modification time, not from a key in the journal; a date in
    // the past cannot be confused with the time of the save.
    EXPECT_EQ(pending->copiedAt, copied);
}

TEST_F(JournalTest, DiscardForgetsAPendingMoveEvenWhenItCannotBeRead) {
    auto j = journal();
    // The result tells whether there was a journal to delete: false for none, true even for one
    // cut off in the middle of its JSON.
    EXPECT_FALSE(runTask(j->discard()));
    runTask(j->save(smallRequest()));
    EXPECT_TRUE(runTask(j->discard()));
    EXPECT_FALSE(runTask(j->load()));
    writeFile("{\"version\":");
    EXPECT_TRUE(runTask(j->discard()));
    // A different operation id can be saved only because the discard removed the earlier journal.
    runTask(j->save(smallRequest(QStringLiteral("11111111-2222-4333-8444-555555555555"))));
    EXPECT_EQ(runTask(j->load())->operationId(),
              QStringLiteral("11111111-2222-4333-8444-555555555555"));
}

// A process killed (SIGKILL) in the middle of a save leaves no journal or the whole one, and
// the next save works.
class KilledJournalSave : public JournalTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledJournalSave, LeavesNoJournalOrTheWholeOne) {
    const QString step = QString::fromLatin1(GetParam());
    QProcess helper;
    helper.setProgram(QCoreApplication::applicationDirPath() +
                      QStringLiteral("/personal_transfer"));
    // The helper gets the folder, the server and the step, but no profile or request. It has to
    // use the same profile and the default large request, or the load below would refuse the file
    // or find another body.
    helper.setArguments({QStringLiteral("journal"), QFileInfo(file()).absolutePath(),
                         kJournalServer.toString(), step});
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start();
    ASSERT_TRUE(helper.waitForStarted(10000));
    QByteArray out;
    // Output is gathered across reads because the word may arrive in pieces. The wait also ends
    // when the helper exits, so an early failure does not take the full minute.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            helper.waitForReadyRead(50);
            out += helper.readAllStandardOutput();
            return out.contains("stage") || helper.state() == QProcess::NotRunning;
        },
        60000));
    // A helper that has already exited would leave nothing to interrupt, so the test stops here
    // and prints its output.
    ASSERT_EQ(helper.state(), QProcess::Running) << out.constData();
    helper.kill();
    ASSERT_TRUE(helper.waitForFinished(10000));

    auto j = journal();
    const auto loaded = runTask(j->load());
    // At file_synced the journal's name does not exist yet, so nothing is found; after the rename
    // the whole request must be there.
    if (step == QLatin1String("file_synced")) {
        EXPECT_FALSE(loaded);
    } else {
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->encodedBody(), largeReplacementRequest().encodedBody());
    }
    // After the renamed step this removes the helper's request, which would otherwise still be
    // pending. After file_synced there is no journal, though the killed save may have left its
    // work file, and the next save has to succeed all the same.
    runTask(j->discard());
    runTask(j->save(smallRequest()));
    EXPECT_EQ(runTask(j->load())->encodedBody(), smallRequest().encodedBody());
}

// The two steps lie on either side of the rename, the point at which the result of a load changes.
INSTANTIATE_TEST_SUITE_P(Steps, KilledJournalSave, ::testing::Values("file_synced", "renamed"));

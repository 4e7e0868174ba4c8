// Typing in the notes search of a large local profile, in the app's own window (offscreen
// platform): 100,000 journal notes (10,000 days of ten), each of six to twenty words of a small
// vocabulary, with its full-text row. The search panel is opened from the app bar and a word is
// typed into its field a key at a time; each key is timed by the longest stall of the UI thread
// (a 10 ms timer's worst lateness) from the key until its search has settled (the pause before
// the search run out, the search finished and its results and their previews shown).
//
// The measured word ("garden walk") has thousands of hits at each key, most of them ranked
// alike. The reference, in the same run and the same window, is the same typing of a word of
// as many keys that no note holds ("vortex quiz"): the same field, panel, pause and search,
// with no hits. The worst and median key of each are printed, with the ratios of the first to
// the second: the keys of a word with many hits should stall the UI thread no longer than those
// of a word with none.
#include <QApplication>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "journal_fill.h"
#include "main.h"
#include "profile_window.h"
#include "support/fake_credential_store.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "ui/app/theme.h"
#include "ui/search/notes_search_controller.h"
#include "ui/search/notes_search_sheet.h"
#include "ui_stalls.h"

using namespace vellumby;
using vellumby::bench::after;
using vellumby::bench::click;
using vellumby::bench::randomWords;
using vellumby::bench::shown;
using vellumby::bench::stallsOf;
using vellumby::test::processEventsUntil;

namespace {

constexpr int kDays = 10000;
constexpr int kNotesPerDay = 10;
const QString kMeasured = QStringLiteral("garden walk");
// No note holds a word starting with "v" or "q", so the reference matches nothing.
const QString kReference = QStringLiteral("vortex quiz");

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    theme::apply(application);
    QTemporaryDir dir;
    bench::saveLocalProfile(dir.path(), [](SyncV5Database& database) {
        std::mt19937 random(20261216);
        bench::fillJournal(
            database, kDays, kNotesPerDay, [&](int, int) { return randomWords(random); }, true);
    });
    auto window = bench::openProfileWindow(dir.path());

    // The search panel, opened from the app bar.
    click(*window, QStringLiteral("knowledge-base-search"));
    QLineEdit* field = nullptr;
    if (!processEventsUntil([&] {
            return (field = shown<QLineEdit>(*window, QStringLiteral("repository-notes-search")));
        })) {
        std::fputs("no notes search field\n", stderr);
        return 1;
    }
    auto* panel =
        shown<RepositoryNotesSearchSheet>(*window, QStringLiteral("knowledge-search-panel"));
    RepositoryNotesSearchController* search = panel->controller();
    QTest::qWait(300);

    // Types `word` a key at a time; each key until its search has settled and the previews of
    // its results have had their time to come.
    auto type = [&](const QString& word) {
        field->setFocus();
        const auto stalls = stallsOf(
            "notes search", int(word.size()),
            [&](int i) { QTest::keyClick(field, word[i].toLatin1()); },
            [&, wait = std::function<bool()>()](int i) mutable {
                if (search->queryText() != word.left(i + 1) || search->debouncing() ||
                    search->loading() || !search->highlightWords())
                    return false;
                if (!wait) wait = after(300);
                if (!wait()) return false;
                wait = nullptr;
                return true;
            });
        const qsizetype hits = search->results().size();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        processEventsUntil([&] { return !search->debouncing() && !search->loading(); });
        QTest::qWait(300);
        return std::make_pair(stalls, hits);
    };
    // The reference first and last, so that a warm-up favours neither side; the lower of its
    // two runs counts.
    const auto reference1 = type(kReference);
    const auto measured = type(kMeasured);
    const auto reference2 = type(kReference);
    const std::pair<double, double> reference = {
        std::min(reference1.first.first, reference2.first.first),
        std::min(reference1.first.second, reference2.first.second)};
    if (measured.second == 0 || reference1.second != 0) {
        std::fprintf(stderr, "unexpected hits: %lld and %lld\n", qlonglong(measured.second),
                     qlonglong(reference1.second));
        return 1;
    }
    std::printf("a key of \"%s\" (no hits, reference): worst %.1f ms, median %.1f ms\n",
                qPrintable(kReference), reference.first, reference.second);
    std::printf("a key of \"%s\" (%lld hits shown): worst %.1f ms, median %.1f ms\n",
                qPrintable(kMeasured), qlonglong(measured.second), measured.first.first,
                measured.first.second);
    std::printf("notes search, worst key stall with hits vs without: %.2fx\n",
                measured.first.first / std::max(1.0, reference.first));
    std::printf("notes search, median key stall with hits vs without: %.2fx\n",
                measured.first.second / std::max(1.0, reference.second));
    std::fflush(stdout);
    test::runTask(window->shutdown());
    window.reset();
    return 0;
}

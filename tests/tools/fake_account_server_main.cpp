// Runs the fake account server by hand, so that app instances can sync through it:
//   fake_account_server --port 8765 --account <uuid> --token <token> [--token <another>]
//   [--generation 1] [--email <address>]
// With --email it prints every sign-in code mailed to that address ("code <digits>").
// With --faults <file> it reads that file whenever it appears, queues the faults it names and
// removes it, one a line: "<route> delay <ms>", "<route> hold <ms>", "<route> status <code>",
// "<route> close" or "clear", each fault once unless the line ends in "always" (routes as
// fakeServerRouteName gives them: push, pull, upload, download, shared-pages, any...).
// Stop it with Ctrl-C.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QUuid>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "support/fake_account_server/fake_account_server.h"

namespace {

// Runs a fake account server in a Qt event loop until a signal ends it. `main` turns the command
// line into one account with its tokens, starts the server and leaves the rest to a timer that
// fires every 200 ms. Each tick looks at the stop flag, takes the fault file if one has appeared,
// and prints a newly mailed code. The signal handler shares nothing but the atomic flag with the
// rest, so faults are queued and codes looked up from the main thread's event loop.
std::atomic<bool> stopRequested{false};

// A signal can arrive in the middle of an allocation, so the handler only sets the flag.
// QCoreApplication::quit() is not a call that a signal handler may make; the timer in `main` makes
// it on its next tick.
void requestStop(int) { stopRequested = true; }

// Compares the name, case included, with the name of each route in turn; nullopt when none
// matches.
std::optional<vellumby::test::FakeServerRoute> routeNamed(const QString& name) {
    using vellumby::test::FakeServerRoute;
    // Counts on the routes being numbered from 0 without gaps and on `unknown` being the last: a
    // route declared after it would not be found here.
    for (int i = 0; i <= static_cast<int>(FakeServerRoute::unknown); ++i) {
        const auto route = static_cast<FakeServerRoute>(i);
        if (name == QLatin1String(vellumby::test::fakeServerRouteName(route))) return route;
    }
    return std::nullopt;
}

// Queues the faults that the lines of `path` name, then removes the file.
void takeFaultFile(vellumby::test::FakeAccountServer& server, const QString& path) {
    using vellumby::test::FakeServerFault;
    QFile file(path);
    // No file is the usual case, since this runs on every tick while --faults is given.
    if (!file.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    file.close();
    // Removed before the lines are handled, so that the next tick does not queue the same faults
    // again.
    file.remove();
    for (const QByteArray& raw : lines) {
        const QStringList words =
            QString::fromUtf8(raw).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        // Handled before the check for a route and a second word, because `clear` stands alone.
        // Lines take effect in order: it drops what the lines above it queued and leaves what the
        // lines below it will queue.
        if (words[0] == QLatin1String("clear")) {
            server.clearFaults();
            std::printf("faults cleared\n");
            continue;
        }
        const auto route = routeNamed(words[0]);
        if (!route || words.size() < 2) {
            std::printf("unknown fault line: %s\n", raw.constData());
            continue;
        }
        // A missing or non-numeric third word gives 0. In "push close always" the third word is
        // "always", so the number is 0, which `close` does not use.
        const int number = words.size() > 2 ? words[2].toInt() : 0;
        std::optional<FakeServerFault> fault;
        if (words[1] == QLatin1String("delay")) fault = FakeServerFault::delay(number);
        if (words[1] == QLatin1String("hold")) fault = FakeServerFault::hold(number);
        // The error name follows the status: 503 gives "database_unavailable", 422 gives
        // "validation_error".
        if (words[1] == QLatin1String("status"))
            fault = FakeServerFault::error(
                number, number >= 500 ? "database_unavailable" : "validation_error");
        if (words[1] == QLatin1String("close"))
            fault = FakeServerFault::closeBeforeAnswer().times(2);
        // Still empty when the second word is none of the four kinds, as in "push slow 5". The
        // line is reported and the following ones are still handled.
        if (!fault) {
            std::printf("unknown fault line: %s\n", raw.constData());
            continue;
        }
        if (words.last() == QLatin1String("always")) fault = fault->persistent();
        server.queueFault(*route, *fault);
        std::printf("fault queued: %s\n", raw.constData());
    }
    // One flush for the whole file: standard output is block-buffered when it goes to a pipe, and
    // a reader there would otherwise wait for these lines.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake_account_server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Fake account server on 127.0.0.1 for manual sync runs."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any)."),
                                        QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption accountOption(QStringLiteral("account"),
                                           QStringLiteral("Account id (lower-case UUID)."),
                                           QStringLiteral("uuid"));
    const QCommandLineOption tokenOption(QStringLiteral("token"),
                                         QStringLiteral("Bearer token; may be repeated."),
                                         QStringLiteral("token"));
    const QCommandLineOption generationOption(QStringLiteral("generation"),
                                              QStringLiteral("Initial personal data generation."),
                                              QStringLiteral("number"), QStringLiteral("1"));
    const QCommandLineOption emailOption(
        QStringLiteral("email"), QStringLiteral("Prints the sign-in codes mailed to this address."),
        QStringLiteral("address"));
    const QCommandLineOption faultsOption(
        QStringLiteral("faults"), QStringLiteral("A file of faults to queue whenever it appears."),
        QStringLiteral("file"));
    parser.addOptions(
        {portOption, accountOption, tokenOption, generationOption, emailOption, faultsOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    bool generationOk = false;
    const qlonglong generation = parser.value(generationOption).toLongLong(&generationOk);
    // The range is checked before the cast to quint16 below, which would turn 65536 into port 0. A
    // negative port already fails in toUInt, while a negative generation parses and needs its own
    // test.
    if (!portOk || port > 65535 || !generationOk || generation < 0) {
        std::fprintf(stderr, "invalid --port or --generation\n");
        return 2;
    }
    // A given id is lower-cased; without one, each run gets a new random id, which is printed
    // below so that a client can be set up with it.
    const QString account = parser.isSet(accountOption)
                                ? parser.value(accountOption).toLower()
                                : QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList tokens = parser.values(tokenOption);
    if (tokens.isEmpty()) tokens << QStringLiteral("dev-token");

    vellumby::test::FakeAccountServer server;
    // The first token comes with the account, the others are added to it, so the account must
    // exist before the loop. An exception from any of these calls ends the program with 1.
    try {
        server.addAccount(account.toStdString(), tokens.first().toStdString(), generation);
        for (qsizetype i = 1; i < tokens.size(); ++i)
            server.addToken(account.toStdString(), tokens[i].toStdString());
        server.start(static_cast<quint16>(port));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot start: %s\n", error.what());
        return 1;
    }
    std::printf("fake account server at %s\naccount %s\n", qPrintable(server.baseUrl().toString()),
                qPrintable(account));
    std::printf("%lld token(s) configured\n", static_cast<long long>(tokens.size()));
    std::fflush(stdout);

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    QTimer poll;
    const std::string email = parser.value(emailOption).toLower().toStdString();
    std::optional<std::string> printedCode;
    const QString faults = parser.value(faultsOption);
    // The captures are references to locals of `main`, which outlive app.exec().
    QObject::connect(&poll, &QTimer::timeout, &app, [&server, &email, &printedCode, &faults] {
        if (stopRequested) QCoreApplication::quit();
        if (!faults.isEmpty()) takeFaultFile(server, faults);
        if (email.empty()) return;
        const std::optional<std::string> code = server.online().mailedCode(email);
        // Only a change is printed, so a code that stays valid over many ticks appears once.
        if (code && code != printedCode) {
            std::printf("code %s\n", code->c_str());
            std::fflush(stdout);
        }
        // Also stored when there is no code: if the same code turns up again after a gap, it
        // counts as new and is printed again.
        printedCode = code;
    });
    poll.start(200);
    const int code = app.exec();
    server.stop();
    return code;
}

/*
 * Gives routes their printable names and builds descriptions of faults. A fault is plain data:
 * each factory sets the fields that its kind needs and leaves the rest at their defaults, and
 * nothing is delayed, sent or closed here. The modifiers at the end work on any fault and return
 * changed copies, so calls can be chained, as in closeBeforeAnswer().times(2).
 */
#include "support/fake_account_server/fake_server_fault.h"

#include "support/fake_account_server/fake_online_services.h"
#include "support/fake_account_server/fake_server_error.h"

namespace vellumby::test {

const char* fakeServerRouteName(FakeServerRoute route) {
    // The online services are asked first; a null name means that the route is left to the switch
    // below.
    if (const char* online = FakeOnlineServices::routeName(route)) return online;
    switch (route) {
        case FakeServerRoute::any:
            return "any";
        case FakeServerRoute::state:
            return "state";
        case FakeServerRoute::push:
            return "push";
        case FakeServerRoute::pull:
            return "pull";
        case FakeServerRoute::bootstrap:
            return "bootstrap";
        case FakeServerRoute::replacePersonal:
            return "replace-personal";
        case FakeServerRoute::allocate:
            return "allocate";
        case FakeServerRoute::upload:
            return "upload";
        case FakeServerRoute::download:
            return "download";
        case FakeServerRoute::sharedPages:
            return "shared-pages";
        case FakeServerRoute::sharedPagesJoin:
            return "shared-pages-join";
        case FakeServerRoute::sharedPage:
            return "shared-page";
        case FakeServerRoute::sharedPageHistory:
            return "shared-page-history";
        case FakeServerRoute::sharedPageRestore:
            return "shared-page-restore";
        case FakeServerRoute::sharedPageMembers:
            return "shared-page-members";
        case FakeServerRoute::sharedPageMember:
            return "shared-page-member";
        case FakeServerRoute::sharedPageInvite:
            return "shared-page-invite";
        case FakeServerRoute::sharedPageLeave:
            return "shared-page-leave";
        case FakeServerRoute::sharedPageLease:
            return "shared-page-lease";
        case FakeServerRoute::sharedPageImages:
            return "shared-page-images";
        case FakeServerRoute::sharedPageImage:
            return "shared-page-image";
        case FakeServerRoute::unknown:
        // A value without a case above, such as an online route that got no name from the call at
        // the top, also ends here, so the result is never null.
        default:
            return "unknown";
    }
    return "unknown";
}

FakeServerFault FakeServerFault::error(int status, const std::string& code,
                                       const std::string& message, std::optional<bool> retryable) {
    // The body is built without the replacement flag, so "blob_not_uploaded" comes out as
    // retryable. A test that needs the replacement call's own flag has to pass `retryable`.
    FakeJson body = fakeErrorBody(code, message.empty() ? "Injected failure" : message);
    // The optional keeps "not given" apart from false: only a given value overwrites the flag from
    // the table.
    if (retryable) body["error"]["retryable"] = *retryable;
    return jsonStatus(status, body);
}

FakeServerFault FakeServerFault::jsonStatus(int status, const FakeJson& body) {
    FakeServerFault fault;
    fault.kind = Kind::status;
    fault.status = status;
    // The body is turned into bytes at once, so text that is not valid UTF-8 throws while the
    // fault is being built, not when it is used.
    fault.body = fakeJsonBytes(body);
    fault.contentType = "application/json";
    return fault;
}

FakeServerFault FakeServerFault::rawStatus(int status, QByteArray body, QByteArray contentType) {
    FakeServerFault fault;
    fault.kind = Kind::status;
    fault.status = status;
    fault.body = std::move(body);
    fault.contentType = std::move(contentType);
    return fault;
}

FakeServerFault FakeServerFault::delay(int ms) {
    FakeServerFault fault;
    fault.kind = Kind::delay;
    fault.delayMs = ms;
    return fault;
}

FakeServerFault FakeServerFault::hold(int ms) {
    // The kind stays `status`, whose delay comes before an answer to an unprocessed request; kind
    // `delay` would process the request first.
    FakeServerFault fault = error(503, "database_unavailable");
    fault.delayMs = ms;
    return fault;
}

FakeServerFault FakeServerFault::closeBeforeAnswer() {
    FakeServerFault fault;
    fault.kind = Kind::closeBeforeAnswer;
    return fault;
}

FakeServerFault FakeServerFault::closeAfterCommit() {
    FakeServerFault fault;
    fault.kind = Kind::closeAfterCommit;
    return fault;
}

FakeServerFault FakeServerFault::errorAfterCommit(int status, const std::string& code) {
    // Status and body are taken over from the plain error; only the kind changes, and with it
    // whether the request is processed first.
    FakeServerFault fault = error(status, code);
    fault.kind = Kind::statusAfterCommit;
    return fault;
}

FakeServerFault FakeServerFault::invalidBodyAfterCommit(QByteArray body) {
    // Status and content type are those of a good answer, so the body alone gives the fault away.
    FakeServerFault fault = rawStatus(200, std::move(body), "application/json");
    fault.kind = Kind::invalidBodyAfterCommit;
    return fault;
}

FakeServerFault FakeServerFault::truncatedBody() {
    FakeServerFault fault;
    fault.kind = Kind::truncatedBody;
    return fault;
}

FakeServerFault FakeServerFault::corruptBody() {
    FakeServerFault fault;
    fault.kind = Kind::corruptBody;
    return fault;
}

FakeServerFault FakeServerFault::wrongDigest(bool malformed) {
    FakeServerFault fault;
    fault.kind = Kind::wrongDigest;
    fault.malformedDigest = malformed;
    return fault;
}

FakeServerFault FakeServerFault::wrongLength(std::int64_t delta) {
    FakeServerFault fault;
    fault.kind = Kind::wrongLength;
    // With a body of 10 bytes, a delta of 5 announces 15 and a delta of -3 announces 7.
    fault.lengthDelta = delta;
    return fault;
}

FakeServerFault FakeServerFault::partialContent(bool as206) {
    FakeServerFault fault;
    fault.kind = Kind::partialContent;
    fault.as206 = as206;
    return fault;
}

FakeServerFault FakeServerFault::expiredBootstrapCursor() {
    FakeServerFault fault;
    fault.kind = Kind::expiredBootstrapCursor;
    return fault;
}

FakeServerFault FakeServerFault::times(int count) const {
    FakeServerFault copy = *this;
    // The count replaces the earlier one and does not add to it: times(2).times(3) affects three
    // requests. The fault it is called on stays unchanged.
    copy.remaining = count;
    return copy;
}

FakeServerFault FakeServerFault::after(int count) const {
    FakeServerFault copy = *this;
    // after(2) lets two matching requests through and strikes the third. It leaves `remaining`
    // alone, so after(1).times(2) strikes the second and the third.
    copy.skip = count;
    return copy;
}

// A negative count never runs out; a skip set earlier is kept.
FakeServerFault FakeServerFault::persistent() const { return times(-1); }

}  // namespace vellumby::test

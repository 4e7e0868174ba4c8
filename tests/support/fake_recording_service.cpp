/*
 * Records the requests that reach a fake HTTP service and decides how each is answered: by the
 * fault at the front of the queue, by a size refusal or by the subclass. One mutex guards the
 * record, the faults and the subclass's state, and it is held while the subclass answers.
 */
#include "support/fake_recording_service.h"

namespace vellumby::test {

// The subclass's members are gone by now, so a subclass whose answers use its own members must
// stop the server in its own destructor.
FakeRecordingService::~FakeRecordingService() { http_.stop(); }

std::vector<FakeHttpRequest> FakeRecordingService::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t FakeRecordingService::receivedCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

void FakeRecordingService::queueFault(const FakeServerFault& fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

std::int64_t FakeRecordingService::bodyLimit(const FakeHttpRequest&) const { return 1024 * 1024; }

FakeHttpResponse FakeRecordingService::jsonAnswer(int status, const FakeJson& body) {
    FakeHttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", "application/json");
    response.body = fakeJsonBytes(body);
    return response;
}

FakeHttpOutcome FakeRecordingService::handle(const FakeHttpRequest& request, bool bodyOverLimit) {
    std::lock_guard lock(mutex_);
    received_.push_back(request);
    FakeHttpOutcome outcome;
    std::optional<FakeServerFault> fault;
    if (!faults_.empty()) {
        fault = faults_.front();
        // The copy above outlives this erase. A fault with `remaining` 2 takes two requests and
        // goes; one queued with 0 is never counted down and stays in front of the later ones.
        if (faults_.front().remaining > 0 && --faults_.front().remaining == 0)
            faults_.erase(faults_.begin());
    }
    if (fault && fault->kind == FakeServerFault::Kind::closeBeforeAnswer) {
        outcome.delivery = FakeHttpOutcome::Delivery::close;
        return outcome;
    }
    if (fault && fault->kind == FakeServerFault::Kind::status) {
        outcome.response.status = fault->status;
        outcome.response.setHeader("Content-Type", fault->contentType);
        outcome.response.body = fault->body;
        return outcome;
    }
    if (bodyOverLimit) {
        outcome.response = jsonAnswer(413, FakeJson{{"error", "request too large"}});
    } else {
        outcome.response = answer(request);
    }
    // The wait is handed back instead of slept here, so the mutex is not held during it. A 413 is
    // delayed too.
    if (fault && fault->kind == FakeServerFault::Kind::delay) outcome.delayMs = fault->delayMs;
    return outcome;
}

FakeHttpOutcome FakeRecordingService::malformed(const FakeHttpRequest& partial, const QString&) {
    std::lock_guard lock(mutex_);
    // Recorded like a whole request, but it uses up no queued fault.
    received_.push_back(partial);
    FakeHttpOutcome outcome;
    outcome.response = jsonAnswer(400, FakeJson{{"error", "malformed request"}});
    return outcome;
}

}  // namespace vellumby::test

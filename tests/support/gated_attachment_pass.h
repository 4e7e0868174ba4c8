#pragma once

#include <QString>
#include <optional>

#include "data/sync/sync_attachment_pass.h"
#include "utils/async_event.h"

namespace vellumby::test {

// An attachment pass that counts its runs, can hold a run until the test releases it (to keep
// a cycle running) and reports the failure code the test sets.
class GatedAttachmentPass final : public SyncAttachmentPass {
public:
    QCoro::Task<int> runOnce(bool retryNow) override {
        ++runs;
        retriesNow += retryNow;
        if (holdAt > 0 && --holdAt == 0) {
            held = true;
            AsyncEvent release = release_;
            co_await release;
            held = false;
        }
        co_return 0;
    }
    std::optional<QString> lastFailureCode() const override { return failureCode; }

    // The `nth` run from now (1: the next) waits for `release`.
    void hold(int nth = 1) {
        holdAt = nth;
        release_ = AsyncEvent();
    }
    void release() { release_.set(); }

    int runs = 0;
    // Runs asked to take the transfers waiting for a retry time too.
    int retriesNow = 0;
    int holdAt = 0;
    bool held = false;
    std::optional<QString> failureCode;

private:
    AsyncEvent release_;
};

}  // namespace vellumby::test

#pragma once

#include <functional>
#include <vector>

#include "data/repositories/drift_write_context.h"

namespace vellumby {

// One step of an operation that an account may have to spread over several outbox mutations,
// since one mutation holds at most SyncV5Contract::maxChangesPerMutation changes and
// SyncV5Contract::maxMutationBytes of encoded changes. The store runs such an operation as a
// series (DriftRepositoryStore::writeSeries): one transaction, a context per mutation. The
// steps come in an order in which each one leaves the rows consistent (what hangs on an
// entity before the entity itself), so that the server, which applies the mutations one by
// one, never holds an entity without what it needs.
struct SeriesStep {
    std::function<void(DriftWriteContext&)> run;
    // For a step that does not fit one mutation even alone: smaller steps that together do
    // what `run` does, read only when needed; none when the step cannot be split.
    std::function<std::vector<SeriesStep>(DriftWriteContext&)> parts = {};
};

// Runs the steps in order inside the current context, each only while the context's changes
// fit one mutation, and gives whether all of them ran; false leaves the rest to the next
// context of the series. A step that does not fit a write without changes runs as its parts; one
// that has none fails the write with a StateError. In a local profile every step runs.
bool runSeriesSteps(DriftWriteContext& context, const std::vector<SeriesStep>& steps);

}  // namespace vellumby

#pragma once

#include <functional>
#include <vector>

#include "data/repositories/drift_write_context.h"

namespace vellumby {

// One step of an operation that an account may have to spread over a series of writes, since
// one outbox mutation holds at most SyncV5Contract::maxChangesPerMutation changes. The steps
// of an operation come in an order in which each one leaves the rows consistent (what hangs
// on an entity before the entity itself), so that a series stopped between two writes is
// completed by running the operation again.
struct SeriesStep {
    std::function<void(DriftWriteContext&)> run;
    // For a step that does not fit one mutation even alone: smaller steps that together do
    // what `run` does, read only when needed; none when the step cannot be split.
    std::function<std::vector<SeriesStep>(DriftWriteContext&)> parts = {};
};

// Runs the steps in order inside the current write, each only while the write's changes fit
// one mutation, and gives whether all of them ran; false leaves the rest to the next write of
// the series. A step that does not fit a write without changes runs as its parts; one that
// has none fails the write with a StateError. In a local profile every step runs.
bool runSeriesSteps(DriftWriteContext& context, const std::vector<SeriesStep>& steps);

}  // namespace vellumby

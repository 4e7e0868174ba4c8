/*
 * Walks a list of steps in order through one write context, and replaces a step too big even for
 * an empty context by its smaller parts, depth first.
 */
#include "data/repositories/series_step.h"

#include "sync/contracts/sync_v5_contract.h"
#include "utils/errors.h"

namespace vellumby {

bool runSeriesSteps(DriftWriteContext& context, const std::vector<SeriesStep>& steps) {
    for (const auto& step : steps) {
        const std::function<void()> run = [&] { step.run(context); };
        if (context.runIfItFits(run)) continue;
        // The step waits for a context of its own, unless this one holds nothing yet.
        if (!context.changes().empty()) return false;
        if (!step.parts) {
            throw StateError(QStringLiteral("One step of this operation records more than one "
                                            "mutation holds (%1 changes, %2 bytes)")
                                 .arg(SyncV5Contract::maxChangesPerMutation)
                                 .arg(SyncV5Contract::maxMutationBytes));
        }
        // False here means that an earlier part has already filled the context, so the steps after
        // this one must wait too.
        if (!runSeriesSteps(context, step.parts(context))) return false;
    }
    return true;
}

}  // namespace vellumby

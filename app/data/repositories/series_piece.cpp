#include "data/repositories/series_piece.h"

#include "sync/contracts/sync_v5_contract.h"
#include "utils/errors.h"

namespace vellumby {

bool runSeriesPieces(DriftWriteContext& context, const std::vector<SeriesPiece>& pieces) {
    for (const auto& piece : pieces) {
        const std::function<void()> run = [&] { piece.run(context); };
        if (context.runIfItFits(run)) continue;
        // The piece waits for a write of its own, unless this write holds nothing yet.
        if (!context.changes().empty()) return false;
        if (!piece.parts) {
            throw StateError(QStringLiteral("One step of this operation records more than %1 "
                                            "changes, more than one mutation holds")
                                 .arg(SyncV5Contract::maxChangesPerMutation));
        }
        if (!runSeriesPieces(context, piece.parts(context))) return false;
    }
    return true;
}

}  // namespace vellumby

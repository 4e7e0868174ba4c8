#pragma once

#include <QString>
#include <functional>

#include "data/repositories/drift_write_context.h"
#include "sync/contracts/sync_v5_entity_type.h"

namespace vellumby {

// Whether the user changed a field (`edited` against `shown`, the record as the screen read it)
// that the row as it is now (`now`) also holds otherwise than shown, and otherwise than the user
// made it: both sides changed it. A field is a member pointer or a function of the record.
template <typename Record, typename... Fields>
bool editsContested(const Record& now, const Record& shown, const Record& edited,
                    const Fields&... fields) {
    const auto contested = [&](const auto& field) {
        const auto& before = std::invoke(field, shown);
        return std::invoke(field, edited) != before && std::invoke(field, now) != before &&
               std::invoke(field, now) != std::invoke(field, edited);
    };
    return (contested(fields) || ...);
}

// A screen's edit of one stored row, as it goes into the write.
template <typename Record>
struct ScreenEdit {
    // The row as it is now with each field that the user changed.
    Record written;
    // Whether the edit goes on the version the screen read, for the user to decide.
    bool contested = false;
};

// The edit of `shown` (the record as the screen read it, with its `serverVersion`) into
// `edited`, onto `now` (the live row as the write read it): only the `fields` the user changed
// go onto `now`, so what another device changed meanwhile in the rest stays. When a field the
// user changed was changed by a pull too, the write is based on the version the screen read
// (DriftWriteContext::baseContestedEdit), so that the server records a conflict the user
// decides instead of taking the edit over the other device's change.
template <typename Record, typename... Types>
ScreenEdit<Record> screenEdit(DriftWriteContext& context, SyncV5EntityType entityType, Record now,
                              const Record& shown, const Record& edited,
                              Types Record::*... fields) {
    ScreenEdit<Record> edit;
    edit.contested =
        context.baseContestedEdit(entityType, shown.id, shown.serverVersion, now.serverVersion,
                                  editsContested(now, shown, edited, fields...));
    const auto take = [&](auto field) {
        if (edited.*field != shown.*field) now.*field = edited.*field;
    };
    (take(fields), ...);
    edit.written = std::move(now);
    return edit;
}

}  // namespace vellumby

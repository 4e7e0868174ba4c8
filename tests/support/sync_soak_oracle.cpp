#include "support/sync_soak_oracle.h"

#include <QRegularExpression>
#include <algorithm>

#include "data/sync/sync_v5_queued_changes.h"

namespace vellumby::test {

// Named, not anonymous: the support files are compiled in unity groups.
namespace soak_oracle {

using OracleJson = nlohmann::json;

QString deviceName(int device) { return device == 0 ? QStringLiteral("A") : QStringLiteral("B"); }

QString shown(const std::optional<OracleJson>& state) {
    if (!state) return QStringLiteral("deleted");
    return QString::fromStdString(state->dump()).left(300);
}

QString keyText(const SyncSoakOracle::Key& key) {
    return QString::fromStdString(key.first + " " + key.second);
}

// A title or a name as the user wrote it: a collision gives the row that yields the title
// " (2)", " (3)" and so on.
std::string withoutCollisionSuffix(const std::string& text) {
    static const QRegularExpression kSuffix(QStringLiteral("( \\(\\d+\\))+$"));
    return QString::fromStdString(text).remove(kSuffix).toStdString();
}

// Types whose rows the collision rules merge by a key: a live row of the same key stands for
// a row that was merged away.
std::optional<OracleJson> mergeKey(const SyncSoakOracle::Key& key, const OracleJson& state) {
    if (key.first == "tag") return OracleJson::array({state.value("name", OracleJson())});
    if (key.first == "person_alias")
        return OracleJson::array(
            {state.value("person_id", OracleJson()), state.value("alias", OracleJson())});
    if (key.first == "note_tag")
        return OracleJson::array(
            {state.value("note_id", OracleJson()), state.value("tag_id", OracleJson())});
    return std::nullopt;
}

// A field that names another row ("…_id").
bool isReference(const std::string& field, const OracleJson& value) {
    return value.is_string() && field.size() > 3 && field.compare(field.size() - 3, 3, "_id") == 0;
}

bool isJournalDay(const SyncSoakOracle::Key& key, const std::optional<OracleJson>& state) {
    return key.first == "document" && state && state->value("document_type", "") == "journal";
}

// Whether a live entity of `entities` names `id` as its parent (a field "…_id").
bool hasLiveChild(const SyncedEntities& entities, const std::string& id) {
    for (const auto& [key, value] : entities) {
        const OracleJson payload = OracleJson::parse(value.second);
        for (const auto& [field, fieldValue] : payload.items()) {
            if (isReference(field, fieldValue) && fieldValue.get<std::string>() == id) return true;
        }
    }
    return false;
}

}  // namespace soak_oracle

using namespace soak_oracle;

nlohmann::json SyncSoakOracle::userState(const Key& key, const std::string& payload,
                                         const SyncedEntities& context) {
    OracleJson state = OracleJson::parse(payload);
    state.erase("position");
    if (key.first == "document" && state.contains("title") && state["title"].is_string())
        state["title"] = withoutCollisionSuffix(state["title"].get<std::string>());
    if (key.first == "category" && state.contains("name") && state["name"].is_string())
        state["name"] = withoutCollisionSuffix(state["name"].get<std::string>());
    if (key.first == "note" && state.contains("document_id") && state["document_id"].is_string()) {
        // A journal note belongs to its day, whichever document holds the day (a decided day
        // collision keeps one of the two).
        const auto document = context.find({"document", state["document_id"].get<std::string>()});
        if (document != context.end()) {
            const OracleJson day = OracleJson::parse(document->second.second);
            if (day.value("document_type", "") == "journal")
                state["document_id"] = "journal " + day.value("journal_date", std::string());
        }
    }
    return state;
}

SyncedEntities SyncSoakOracle::foundByWrite(const std::vector<SoakQueuedMutation>& queued,
                                            const QSet<QString>& queuedBefore,
                                            const SyncedEntities& before,
                                            const SyncedEntities& after) {
    std::set<Key> written;
    // Each row's first rollback row: the row as the write found it (nothing: absent or deleted).
    std::map<Key, std::optional<SyncedEntities::mapped_type>> found;
    bool ofTheWrite = false;
    for (const auto& mutation : queued) {
        if (queuedBefore.contains(mutation.mutationId) ||
            SyncV5QueuedChanges::isOwnMutation(mutation.mutationId))
            continue;
        ofTheWrite = true;
        const auto changes = OracleJson::parse(mutation.changes.toStdString(), nullptr, false);
        for (const auto& change : changes) {
            if (!change.is_object()) continue;
            written.insert({change.value("entity_type", std::string()),
                            change.value("entity_id", std::string())});
        }
        const auto rollback =
            nlohmann::ordered_json::parse(mutation.rollback.toStdString(), nullptr, false);
        for (const auto& entry : rollback) {
            if (!entry.is_object()) continue;
            const Key key{entry.value("entity_type", std::string()),
                          entry.value("entity_id", std::string())};
            written.insert(key);
            if (!found.count(key))
                found[key] = syncedEntity(key.first, entry.value("row", nlohmann::ordered_json()));
        }
    }
    if (!ofTheWrite) return before;
    // Whether `now` keeps each synced field that the pull changed from `had` to `pulled` (times
    // of change and positions aside).
    auto keptPulled = [](const std::string& had, const std::string& pulled,
                         const std::string& now) {
        const OracleJson old = OracleJson::parse(had);
        const OracleJson kept = OracleJson::parse(now);
        const OracleJson brought = OracleJson::parse(pulled);
        for (const auto& [field, value] : brought.items()) {
            if (field == "updated_at" || field == "position") continue;
            if (old.value(field, OracleJson()) != value && kept.value(field, OracleJson()) != value)
                return false;
        }
        return true;
    };
    SyncedEntities seen = after;
    for (const auto& key : written) {
        seen.erase(key);
        const auto had = before.find(key);
        const auto atWrite = found.find(key);
        const auto now = after.find(key);
        const bool pulledIn =
            atWrite != found.end() && atWrite->second &&
            (had == before.end() || now == after.end() ||
             keptPulled(had->second.second, atWrite->second->second, now->second.second));
        if (pulledIn)
            seen[key] = *atWrite->second;
        else if (had != before.end())
            seen[key] = had->second;
    }
    return seen;
}

SyncedEntities SyncSoakOracle::madeByWrite(const std::vector<SoakQueuedMutation>& queued,
                                           const QSet<QString>& queuedBefore,
                                           const SyncedEntities& after) {
    // Each row's last operation in the write's mutations.
    std::map<Key, std::string> last;
    for (const auto& mutation : queued) {
        if (queuedBefore.contains(mutation.mutationId) ||
            SyncV5QueuedChanges::isOwnMutation(mutation.mutationId))
            continue;
        const auto changes = OracleJson::parse(mutation.changes.toStdString(), nullptr, false);
        for (const auto& change : changes) {
            if (!change.is_object()) continue;
            last[{change.value("entity_type", std::string()),
                  change.value("entity_id", std::string())}] =
                change.value("operation", std::string());
        }
    }
    SyncedEntities made = after;
    for (const auto& [key, operation] : last)
        if (operation == "delete") made.erase(key);
    return made;
}

QSet<QString> SyncSoakOracle::namedClosure(const QSet<QString>& ids, const SyncedEntities& before,
                                           const SyncedEntities& after) {
    // The rows the action names, and the rows that name those (children, their tag links, and
    // so on down), and the tags those links name.
    QSet<QString> named = ids;
    for (bool grew = true; grew;) {
        grew = false;
        for (const SyncedEntities* side : {&before, &after}) {
            for (const auto& [key, value] : *side) {
                const QString id = QString::fromStdString(key.second);
                if (named.contains(id)) continue;
                const OracleJson state = OracleJson::parse(value.second);
                for (const auto& [field, fieldValue] : state.items()) {
                    if (isReference(field, fieldValue) &&
                        named.contains(QString::fromStdString(fieldValue.get<std::string>()))) {
                        named.insert(id);
                        grew = true;
                        break;
                    }
                }
            }
        }
    }
    return named;
}

int SyncSoakOracle::recordDeferredDelete(int device, const QString& what, const QSet<QString>& ids,
                                         const SyncedEntities& before) {
    const QSet<QString> named = namedClosure(ids, before, before);
    SyncedEntities after;
    for (const auto& [key, value] : before)
        if (!named.contains(QString::fromStdString(key.second))) after[key] = value;
    recordWrite(device, what, ids, before, after);
    return moment_;
}

void SyncSoakOracle::recordRefusal(int moment, const QString& why) {
    for (auto& [key, writes] : writes_) {
        for (auto& write : writes)
            if (write.moment == moment && write.discardedBy.isEmpty()) write.discardedBy = why;
    }
}

void SyncSoakOracle::recordWrite(int device, const QString& what, const QSet<QString>& ids,
                                 const SyncedEntities& before, const SyncedEntities& after) {
    ++moment_;
    const QSet<QString> named = namedClosure(ids, before, after);
    auto related = [&named](const Key& key, const std::string&) {
        return named.contains(QString::fromStdString(key.second));
    };
    std::map<Key, std::optional<OracleJson>> changed;
    std::set<std::string> tags;
    for (const auto& [key, value] : after) {
        const auto old = before.find(key);
        if (old != before.end() && old->second.second == value.second) continue;
        if (!related(key, value.second)) continue;
        changed[key] = userState(key, value.second, after);
        if (key.first == "note_tag")
            tags.insert(OracleJson::parse(value.second).value("tag_id", ""));
    }
    for (const auto& [key, value] : before) {
        if (after.count(key) || !related(key, value.second)) continue;
        changed[key] = std::nullopt;
    }
    for (const auto& tag : tags) {
        const Key key{"tag", tag};
        const auto now = after.find(key);
        if (now != after.end() && !before.count(key))
            changed[key] = userState(key, now->second.second, after);
    }
    // The latest write of the other device that this device had received: one that leaves a
    // row as this device holds it (and as no write of this device left it). The server takes a
    // device's mutations in the order they were written, so the earlier ones had come too.
    int received = -1;
    for (const auto& [key, value] : before) {
        const auto written = writes_.find(key);
        if (written == writes_.end()) continue;
        const OracleJson heldState = userState(key, value.second, before);
        const bool ownState =
            std::any_of(written->second.begin(), written->second.end(), [&](const Write& own) {
                return own.device == device && own.state && *own.state == heldState;
            });
        if (ownState) continue;
        for (const auto& other : written->second) {
            if (other.device != device && other.state && *other.state == heldState)
                received = std::max(received, other.moment);
        }
    }
    // A parent that this device deleted and holds live again (brought back for a child that the
    // other device added meanwhile: an add wins over a concurrent delete of its parent), under
    // which the user writes now: the user sees it back and leaves it, so that delete is no
    // longer what this device asks for.
    for (const auto& [key, state] : changed) {
        const auto old = before.find(key);
        const std::optional<OracleJson> child =
            state ? state
                  : (old == before.end()
                         ? std::nullopt
                         : std::optional<OracleJson>(OracleJson::parse(old->second.second)));
        if (!child) continue;
        for (const auto& [field, value] : child->items()) {
            if (!isReference(field, value)) continue;
            for (auto& [parentKey, parentWrites] : writes_) {
                if (parentKey.second != value.get<std::string>() || !before.count(parentKey))
                    continue;
                for (auto& parentWrite : parentWrites) {
                    if (parentWrite.device == device && !parentWrite.state &&
                        parentWrite.discardedBy.isEmpty())
                        parentWrite.discardedBy =
                            QStringLiteral("seen back here, under a child written since");
                }
            }
        }
    }
    for (const auto& [key, state] : changed) {
        Write write;
        write.device = device;
        write.moment = moment_;
        write.what = what;
        write.state = state;
        if (stale_[device])
            write.discardedBy = QStringLiteral("written before the reset to replaced data");
        // What this device held of the entity: the last write of the other device that left
        // it so was received here.
        const auto held = before.find(key);
        auto& writes = writes_[key];
        if (held != before.end()) {
            const OracleJson heldState = userState(key, held->second.second, before);
            for (const auto& other : writes) {
                if (other.device != device && other.state && *other.state == heldState)
                    write.seenMoment = other.moment;
            }
        } else {
            // A row this device does not hold (a tag link or an alias written again under its
            // name-based id): it had received the other device's delete of it when that delete
            // came with a write it had received.
            for (const auto& other : writes) {
                if (other.device != device && other.moment <= received)
                    write.seenMoment = other.state ? -1 : other.moment;
            }
        }
        writes.push_back(std::move(write));
    }
}

void SyncSoakOracle::discard(int device, const std::string& entityId, const QString& why) {
    for (auto& [key, writes] : writes_) {
        if (key.second != entityId) continue;
        for (auto& write : writes) {
            if (write.device == device && write.discardedBy.isEmpty()) write.discardedBy = why;
        }
    }
}

std::set<std::string> SyncSoakOracle::descendants(const std::string& id) const {
    std::set<std::string> found;
    std::vector<std::string> open{id};
    while (!open.empty()) {
        const std::string parent = open.back();
        open.pop_back();
        for (const auto& [key, writes] : writes_) {
            if (found.count(key.second)) continue;
            for (const auto& write : writes) {
                if (!write.state) continue;
                bool child = false;
                for (const auto& [field, value] : write.state->items())
                    child =
                        child || (isReference(field, value) && value.get<std::string>() == parent);
                if (!child) continue;
                found.insert(key.second);
                open.push_back(key.second);
                break;
            }
        }
    }
    return found;
}

void SyncSoakOracle::recordDecision(int device, const SyncConflictRecord& conflict,
                                    SyncConflictResolution resolution, const QSet<QString>& local,
                                    const QSet<QString>& server) {
    ++moment_;
    const int other = 1 - device;
    const QString why = deviceName(device) + QStringLiteral(" resolving ") +
                        syncConflictKindText(conflict.kind) + QStringLiteral(" with ") +
                        syncConflictResolutionText(resolution);
    const std::string id = conflict.entityId.toStdString();
    // A decision on a row is one on what hangs under it too (a note's tag links, a person's
    // lists): the rows that the same writes changed with it.
    auto discardRow = [&](int who, const std::string& row) {
        discard(who, row, why);
        for (const auto& child : descendants(row)) discard(who, child, why);
    };
    // A day collision's notes go by what the user chose, whoever wrote them.
    auto discardNote = [&](const SyncConflictJournalNote& note) {
        for (const int who : {device, other}) discardRow(who, note.entityId.toStdString());
    };
    switch (resolution) {
        case SyncConflictResolution::keepServer:
            discardRow(device, id);
            keptServer_.push_back({device, id});
            for (const auto& note : conflict.localNotes) {
                discardNote(note);
                keptServer_.push_back({device, note.entityId.toStdString()});
            }
            break;
        case SyncConflictResolution::useLocal:
            discardRow(other, id);
            // This device's day stands as it is here, its notes with it.
            for (const auto& note : conflict.localNotes)
                discardRow(other, note.entityId.toStdString());
            for (const auto& note : conflict.serverNotes) discardNote(note);
            break;
        case SyncConflictResolution::mergePlaintextNotes:
            for (const auto& note : conflict.localNotes) {
                if (local.contains(note.entityId)) {
                    discardRow(other, note.entityId.toStdString());
                    continue;
                }
                discardNote(note);
                keptServer_.push_back({device, note.entityId.toStdString()});
            }
            for (const auto& note : conflict.serverNotes) {
                if (!server.contains(note.entityId)) discardNote(note);
            }
            keptServer_.push_back({device, id});
            break;
    }
}

void SyncSoakOracle::recordReplacement(const std::vector<QSet<QString>>& queued,
                                       const QSet<QString>& left) {
    ++moment_;
    const QString why = QStringLiteral("the account's data replaced by another installation");
    for (int device = 0; device < 2; ++device) {
        stale_[device] = true;
        for (const auto& id : queued[std::size_t(device)]) discard(device, id.toStdString(), why);
        for (const auto& id : left)
            discard(device, id.toStdString(),
                    QStringLiteral("left out of the replaced data, its parent being deleted"));
    }
}

void SyncSoakOracle::recordReset(int device) { stale_[device] = false; }

bool SyncSoakOracle::superseded(const std::vector<Write>& writes, const Write& write) {
    for (const auto& later : writes) {
        if (later.moment <= write.moment) continue;
        if (later.device == write.device || later.seenMoment >= write.moment) return true;
    }
    return false;
}

QString SyncSoakOracle::lossClass(const Key& key, const Write& write) const {
    if (key.first == "note_tag" || key.first == "tag") return QStringLiteral("lost tag link");
    // A row under a parent that the other device deleted.
    if (!write.state) return QStringLiteral("lost");
    const OracleJson& state = *write.state;
    for (const auto& [otherKey, writes] : writes_) {
        for (const auto& parentWrite : writes) {
            if (parentWrite.state || parentWrite.device == write.device) continue;
            for (const auto& [field, value] : state.items()) {
                if (isReference(field, value) && value.get<std::string>() == otherKey.second)
                    return QStringLiteral("lost child");
            }
        }
    }
    return QStringLiteral("lost");
}

QStringList SyncSoakOracle::check(const SyncedEntities& entities) const {
    QStringList problems;
    std::map<Key, OracleJson> live;
    for (const auto& [key, value] : entities) live[key] = userState(key, value.second, entities);
    // A live row of the same type and user state under another id (a copy, or a row that a
    // collision merged into another).
    auto elsewhere = [&live](const Key& key, const OracleJson& state) {
        const auto merge = mergeKey(key, state);
        for (const auto& [otherKey, otherState] : live) {
            if (otherKey.first != key.first || otherKey.second == key.second) continue;
            if (otherState == state) return true;
            if (merge && mergeKey(otherKey, otherState) == merge) return true;
        }
        return false;
    };
    for (const auto& [key, writes] : writes_) {
        if (std::any_of(writes.begin(), writes.end(), [&key = key](const Write& write) {
                return isJournalDay(key, write.state);
            }))
            continue;  // checked through its notes
        const auto found = live.find(key);
        const std::optional<OracleJson> now =
            found == live.end() ? std::nullopt : std::optional<OracleJson>(found->second);
        for (const auto& write : writes) {
            if (!write.discardedBy.isEmpty() || superseded(writes, write)) continue;
            if (write.state == now) continue;
            // An add wins over a concurrent delete of its parent: the parent comes back.
            if (!write.state && hasLiveChild(entities, key.second)) continue;
            if (write.state && !now && elsewhere(key, *write.state)) continue;
            problems << QStringLiteral("%1: %2: %3 (%4, moment %5) wrote %6; holds %7")
                            .arg(lossClass(key, write), keyText(key), write.what,
                                 deviceName(write.device))
                            .arg(write.moment)
                            .arg(shown(write.state), shown(now));
        }
    }
    for (const auto& [key, state] : live) {
        if (writes_.count(key) || isJournalDay(key, state)) continue;
        // A copy of a written row (a merged journal day copies notes) is no new row.
        bool copy = false;
        for (const auto& [writtenKey, writes] : writes_) {
            if (writtenKey.first != key.first) continue;
            for (const auto& write : writes) copy = copy || (write.state && *write.state == state);
        }
        if (copy) continue;
        problems << QStringLiteral("unwritten: %1 is live and no write made it: %2")
                        .arg(keyText(key), shown(state));
    }
    return problems;
}

QStringList SyncSoakOracle::checkFailedRows(const std::vector<SoakFailedRow>& rows) const {
    QStringList problems;
    for (const auto& row : rows) {
        const bool explained =
            std::any_of(row.entities.begin(), row.entities.end(), [&](const auto& entity) {
                return std::any_of(
                    keptServer_.begin(), keptServer_.end(), [&](const KeptServer& kept) {
                        return kept.device == row.device && kept.entityId == entity.second;
                    });
            });
        if (explained) continue;
        QStringList names;
        for (const auto& entity : row.entities) names << keyText(entity);
        problems << QStringLiteral("failed row: %1 keeps %2 failed (%3) for %4")
                        .arg(deviceName(row.device), row.mutationId, row.errorCode,
                             names.join(QStringLiteral(", ")));
    }
    return problems;
}

}  // namespace vellumby::test

#pragma once

#include <QStringList>
#include <cstdint>

namespace vellumby::test {

struct SyncSoakOptions {
    // Random writes and synchronizations before the devices settle.
    int steps = 80;
    // Whether the server fails requests now and then (errors, time-outs, answers lost after
    // the commit, cut bodies, a new data generation).
    bool faults = false;
    // Whether the coordinators are started, so that local changes start cycles of their own
    // between the steps (the order of events then depends on timing); else cycles run only at
    // the synchronization steps and a seed always plays the same way.
    bool started = true;
    // Whether a device now and then restarts between the steps: everything it holds in memory
    // goes, and it opens its database again as a restarted app does.
    bool restarts = false;
};

struct SyncSoakResult {
    // Both replicas hold exactly the server's live entities, fields and versions, and each
    // replica's full-text rows are those of its live rows.
    bool converged = false;
    // What kept them apart, and synchronizations or decisions that failed in a way no user
    // action explains.
    QStringList problems;
    // User writes that the database refused (the user is told the write failed; nothing of it
    // is stored, so the replicas may well agree): a fault of the app, not a divergence.
    QStringList refusedWrites;
    // No write that a repository acknowledged is missing from a replica or the server unless
    // a decision the soak took discarded it, no row is there that no write made, and no outbox
    // row is left failed without such a decision.
    bool preserved = false;
    // What the model of the user's writes and decisions finds otherwise, each line starting
    // with its class ("lost", "unwritten", "failed row") and ending with where ("[A B server]").
    QStringList losses;
    // What is worth knowing and loses nothing (a question the user need not have been asked).
    QStringList remarks;
    // What happened, step by step.
    QStringList log;
    // User writes that went through, on both devices.
    int writes = 0;
    int conflictsResolved = 0;
    int faultsInjected = 0;
};

// Two devices of one account against one fake account server over HTTP: a random sequence of
// writes on both (tasks with hashtags, on pages too, journal notes, pages, people with facts,
// aliases and events, categories, deletes of parents and children; colliding titles and names,
// appends to the same days), steps of each device's clock (back too), interleaved with
// synchronizations, chosen by `seed`; then, without faults, both synchronize and resolve their
// conflicts until nothing is left to send, the replicas are compared with the server, and a
// model of the user's writes and decisions checks that nothing the user wrote was lost.
SyncSoakResult runSyncSoak(std::uint32_t seed, SyncSoakOptions options = {});

}  // namespace vellumby::test

#pragma once

// Folder loads that the editor's own choices start (an emitter's folder, a
// pad's folder or dropped files, the sequencer's additions), read and decoded
// on a thread of their own so that the window keeps answering and the
// loading overlay keeps turning. Each owner (a row, a card, the sequencer
// page) has one; its thread exists only while a load runs.
//
//     loader.start (request, [this] (const FolderLoad::Outcome& outcome) { ... });
//
// The outcome arrives on the message thread after the samples went into the
// library (FolderLoad::commit, on the message thread too: map inserts only).
// start() supersedes whatever this loader still loads: the earlier load
// stops between two files, nothing of it enters the library and its callback
// never runs, so the last choice wins. queue() keeps the earlier loads and
// delivers every outcome in order (additions that add up). The destructor
// and cancel() drop what is pending and wait for the file being decoded, if
// any; no callback runs after them. A host's restore of the saved state does
// not come here: it loads synchronously (SampleLibrary::loadFolder).
//
// Message thread only, apart from the loading thread itself.

#include "engine/FolderLoad.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class BackgroundFolderLoad
{
public:
    using Callback = std::function<void (const FolderLoad::Outcome&)>;

    explicit BackgroundFolderLoad (SampleLibrary& library);
    ~BackgroundFolderLoad();

    void start (FolderLoad::Request request, Callback onLoaded);
    void queue (FolderLoad::Request request, Callback onLoaded);
    void cancel();

    // Whether a load is pending or running (its callback has yet to run).
    bool isLoading() const noexcept { return outstanding > 0; }

private:
    struct Job
    {
        FolderLoad::Request request;
        Callback onLoaded;
        std::shared_ptr<std::atomic<bool>> cancelled;
        uint64_t id = 0;
    };

    void add (FolderLoad::Request request, Callback onLoaded, bool supersede);
    void run();
    void deliver (Job& job, FolderLoad::Prepared& prepared);

    SampleLibrary& library;

    std::mutex mutex;
    std::deque<Job> pending;                    // guarded by mutex
    std::shared_ptr<std::atomic<bool>> running; // the running job's flag; guarded by mutex
    bool threadActive = false;                  // guarded by mutex
    std::thread worker;

    // Message thread: jobs are numbered as they come; those up to
    // cancelledUpTo were dropped (also when their outcome is on its way).
    uint64_t lastId = 0;
    uint64_t cancelledUpTo = 0;
    int outstanding = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (BackgroundFolderLoad)
};

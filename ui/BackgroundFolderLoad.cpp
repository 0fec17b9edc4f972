#include "ui/BackgroundFolderLoad.h"

BackgroundFolderLoad::BackgroundFolderLoad (SampleLibrary& l) : library (l) {}

BackgroundFolderLoad::~BackgroundFolderLoad()
{
    cancel();

    if (worker.joinable())
        worker.join();
}

void BackgroundFolderLoad::start (FolderLoad::Request request, Callback onLoaded)
{
    add (std::move (request), std::move (onLoaded), true);
}

void BackgroundFolderLoad::queue (FolderLoad::Request request, Callback onLoaded)
{
    add (std::move (request), std::move (onLoaded), false);
}

void BackgroundFolderLoad::cancel()
{
    // Outcomes already on their way to the message thread are dropped too.
    cancelledUpTo = lastId;
    outstanding = 0;

    const std::lock_guard<std::mutex> guard (mutex);

    for (auto& job : pending)
        job.cancelled->store (true);

    pending.clear();

    if (running != nullptr)
        running->store (true);
}

void BackgroundFolderLoad::add (FolderLoad::Request request, Callback onLoaded, bool supersede)
{
    if (supersede)
        cancel();

    ++outstanding;

    const std::lock_guard<std::mutex> guard (mutex);
    pending.push_back ({ std::move (request), std::move (onLoaded), std::make_shared<std::atomic<bool>> (false), ++lastId });

    if (threadActive)
        return;

    // The last thread has left its loop (or never ran): it ends without the
    // mutex, so waiting for it here is short.
    if (worker.joinable())
        worker.join();

    threadActive = true;
    worker = std::thread ([this] { run(); });
}

void BackgroundFolderLoad::run()
{
    for (;;)
    {
        Job job;

        {
            const std::lock_guard<std::mutex> guard (mutex);

            if (pending.empty())
            {
                threadActive = false;
                running.reset();
                return;
            }

            job = std::move (pending.front());
            pending.pop_front();
            running = job.cancelled;
        }

        auto prepared = std::make_shared<FolderLoad::Prepared> (FolderLoad::prepare (library, job.request, job.cancelled.get()));

        if (job.cancelled->load())
            continue;

        auto shared = std::make_shared<Job> (std::move (job));

        juce::MessageManager::callAsync ([this, token = std::weak_ptr<bool> (alive), shared, prepared] {
            // The loader still exists (it is destroyed on this thread) and
            // no later start() or cancel() dropped this job.
            if (token.expired() || shared->id <= cancelledUpTo)
                return;

            deliver (*shared, *prepared);
        });
    }
}

void BackgroundFolderLoad::deliver (Job& job, FolderLoad::Prepared& prepared)
{
    const auto outcome = FolderLoad::commit (library, prepared);

    if (outstanding > 0)
        --outstanding;

    if (job.onLoaded)
        job.onLoaded (outcome);
}

#include "engine/FolderLoad.h"

#include "engine/SampleReleaseQueue.h"

#include <algorithm>
#include <set>

namespace FolderLoad
{
namespace
{
class Preparation
{
public:
    Preparation (const SampleLibrary& l, const std::atomic<bool>* c) : library (l), cancelled (c) {}

    bool isCancelled() const { return cancelled != nullptr && cancelled->load (std::memory_order_relaxed); }

    // One file under `key`: true when its sample will be in the library
    // after the commit (new, known already, or prepared earlier here).
    bool addFile (const juce::File& file, const std::vector<int>& pitchClasses, const juce::String& key)
    {
        const auto name = file.getFileNameWithoutExtension();

        if (preparedNames.count (name) != 0 || library.contains (name))
        {
            result.items.push_back ({ file, name, key, nullptr });
            return true;
        }

        auto sample = library.prepareSample (file, pitchClasses, key);

        if (sample == nullptr)
            return false;

        preparedNames.insert (name);
        result.items.push_back ({ file, name, key, std::move (sample) });
        return true;
    }

    // The samples of a library folder under `key`; how many load.
    int addFolder (const juce::File& folder, const juce::String& key)
    {
        const auto listing = SampleFolder::read (folder);
        int loaded = 0;

        for (const auto& entry : listing.samples)
        {
            if (isCancelled())
                return loaded;

            if (addFile (entry.file, entry.pitchClasses, key))
                ++loaded;
        }

        // A folder load sorts its key (single files keep the order they
        // came in, as loadSample leaves them).
        if (! listing.samples.empty())
            result.keys.addIfNotAlreadyThere (key);

        lastProblem = loaded > 0 ? SampleFolder::Problem::none
                                 : (listing.problem != SampleFolder::Problem::none ? listing.problem
                                                                                   : SampleFolder::Problem::noAudioFile);
        return loaded;
    }

    const SampleLibrary& library;
    const std::atomic<bool>* cancelled;
    Prepared result;
    std::set<juce::String> preparedNames;
    SampleFolder::Problem lastProblem = SampleFolder::Problem::none;
};
}

juce::String fileKey (const juce::File& file)
{
    const auto folder = file.getParentDirectory();

    if (folder.getFileName() == "samples")
        return folder.getParentDirectory().getFileName();

    return folder.getFileName();
}

Prepared prepare (const SampleLibrary& library, const Request& request, const std::atomic<bool>* cancelled)
{
    // Samples that voices let go of since the last load are freed here.
    SampleReleaseQueue::getInstance().drain();

    Preparation preparation (library, cancelled);

    switch (request.kind)
    {
        case Request::Kind::libraryFolder:
            preparation.addFolder (request.folder, request.key);
            preparation.result.problem = preparation.lastProblem;
            break;

        case Request::Kind::droppedItems:
            for (const auto& item : request.items)
            {
                if (preparation.isCancelled())
                    break;

                if (item.isDirectory())
                {
                    if (preparation.addFolder (item, request.key) > 0)
                        continue;

                    // No samples_data.json (or nothing of it loaded): the
                    // folder's own audio files, not those of its sub-folders.
                    auto children = item.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false);
                    std::sort (children.begin(), children.end());

                    for (const auto& child : children)
                        if (! preparation.isCancelled() && isAudioFile (child))
                            preparation.addFile (child, {}, request.key);
                }
                else if (isAudioFile (item))
                {
                    preparation.addFile (item, {}, request.key);
                }
            }
            break;

        case Request::Kind::files:
            for (const auto& file : request.items)
            {
                if (preparation.isCancelled())
                    break;

                preparation.addFile (file, {}, fileKey (file));
            }
            break;
    }

    preparation.result.cancelled = preparation.isCancelled();
    return std::move (preparation.result);
}

Outcome commit (SampleLibrary& library, Prepared& prepared)
{
    Outcome outcome;
    outcome.cancelled = prepared.cancelled;
    outcome.problem = prepared.problem;

    if (prepared.cancelled)
        return outcome;

    for (auto& item : prepared.items)
    {
        if (item.sample != nullptr)
            library.addSample (item.sample);

        // Known or new, the name is in the library now (a sample of the name
        // that another thread put in first keeps its place).
        ++outcome.loaded;
        outcome.loadedFiles.push_back (item.file);
    }

    for (const auto& key : prepared.keys)
        library.sortFolder (key);

    // The library holds its own references; the load's copies go here.
    prepared.items.clear();
    return outcome;
}

Outcome loadNow (SampleLibrary& library, const Request& request)
{
    auto prepared = prepare (library, request);
    return commit (library, prepared);
}
Request libraryFolder (const juce::File& folder, const juce::String& key)
{
    Request request;
    request.folder = folder;
    request.key = key;
    return request;
}

Request droppedItems (const juce::String& key, const juce::StringArray& paths)
{
    Request request;
    request.kind = Request::Kind::droppedItems;
    request.key = key;

    for (const auto& path : paths)
        if (juce::File::isAbsolutePath (path))
            request.items.push_back (juce::File (path));

    return request;
}

Request files (std::vector<juce::File> files)
{
    Request request;
    request.kind = Request::Kind::files;
    request.items = std::move (files);
    return request;
}

bool isDroppable (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && (juce::File (path).isDirectory() || isAudioFile (juce::File (path)));
}
}

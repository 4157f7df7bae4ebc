#pragma once

#include "playback/VantrelSynth.h"
#include "plugin/HostParameters.h"
#include "plugin/PageNoteQueue.h"
#include "plugin/ParameterChanges.h"
#include "plugin/SampleCache.h"
#include "preparation/PreparationStatus.h"
#include "preparation/RequestedSettings.h"
#include "preparation/SamplePreparer.h"
#include "service/ActivityReporter.h"
#include "service/AuthClient.h"

namespace vantrel
{
class AudioPluginAudioProcessor;

// Narrow views of a processor's parts for tests and tools: a caller names the one view
// it needs (playback_parts(processor).engine()), and reaches nothing else through it.
// The host and the editor see none of them. Each part guards its own state.

// The audio side: the engine, the notes the page queued, the tempo the host gave.
class PlaybackParts
{
public:
    virtual VantrelSynth& engine() = 0;
    virtual const PageNoteQueue& page_notes() const = 0;
    virtual double host_bpm() const = 0;

protected:
    ~PlaybackParts() = default;
};

// From a request to playable audio: the preparation thread, what it applied, what was
// asked, and the disk cache it reads.
class PreparationParts
{
public:
    virtual SamplePreparer& preparation() = 0;
    virtual PreparationStatus& preparation_status() = 0;
    virtual const RequestedSettings& requested_settings() const = 0;
    virtual SampleCache& sample_cache() = 0;

protected:
    ~PreparationParts() = default;
};

// The host's parameters and the thread that relays their changes.
class ParameterParts
{
public:
    virtual HostParameters& host_parameters() = 0;
    virtual ParameterChanges& parameter_changes() = 0;

protected:
    ~ParameterParts() = default;
};

// The online service's side: tokens and the play reports.
class ServiceParts
{
public:
    virtual AuthClient& auth() = 0;
    virtual ActivityReporter& activity_reporter() = 0;

protected:
    ~ServiceParts() = default;
};

PlaybackParts& playback_parts(AudioPluginAudioProcessor& processor);
PreparationParts& preparation_parts(AudioPluginAudioProcessor& processor);
ParameterParts& parameter_parts(AudioPluginAudioProcessor& processor);
ServiceParts& service_parts(AudioPluginAudioProcessor& processor);
} // namespace vantrel

#!/usr/bin/python3
"""Files for the host tests: a cached sample, plug-in states that load it, and the levels of
what a host recorded or exported.

  host_audio.py sample PATH                     a steady sine as FLAC at PATH
  host_audio.py lv2-state DIR AUDIO_ID SAMPLE_ID [GAIN_DB [PRESET_URI]]
                                                an LV2 state folder (jalv -l) that loads the sample,
                                                or a preset bundle with PRESET_URI
  host_audio.py loop PATH                       a loop of noise hits at HITS as FLAC at PATH
  host_audio.py give-sample SESSION_FILE lv2|vst3 AUDIO_ID SAMPLE_ID [transients|manual]
                                                the Ardour session's plug-in state loads the sample,
                                                or the loop sliced by its onsets or at MARKERS
  host_audio.py slice-notes transients|manual  how many notes the slices check plays
  host_audio.py slices LOOP_PATH transients|manual WAV REOPENED_WAV
                                                the notes of slice_notes play the slices from where
                                                the mode cuts them, the same in both exports
  host_audio.py gain-drop WAV DROP_AT           the level before DROP_AT (seconds) is the sample's,
                                                the level after it 50 dB lower
  host_audio.py louder QUIET_WAV LOUD_WAV       LOUD_WAV sounds, QUIET_WAV is 50 dB lower
"""
import base64
import math
import operator
import random
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave

SAMPLE_RATE = 48000
SAMPLE_SECONDS = 6.0
SINE_HZ = 440.0
SINE_PEAK = 0.25  # -12 dBFS
SINE_DB = 20 * math.log10(SINE_PEAK / math.sqrt(2))  # its RMS level


def write_sample(path):
    """A steady sine."""
    frames = int(SAMPLE_RATE * SAMPLE_SECONDS)
    write_flac(path, [SINE_PEAK * math.sin(2 * math.pi * SINE_HZ * i / SAMPLE_RATE) for i in range(frames)])


# The loop: 120 bpm, four beats. Each hit a burst of noise, sharp at its start and gone
# well before the next, so a render shows which part of the loop a note started at.
LOOP_BPM = 120.0
LOOP_SECONDS = 2.0
HITS = [0.1, 0.45, 0.8, 1.2, 1.55]
HIT_PEAK = 0.5
HIT_DECAY_SECONDS = 0.025
HIT_SECONDS = 0.2
# Manual cuts: on two hits, and 30 ms into two others (no onset there), none on the first.
MARKERS = [0.45, 0.83, 1.2, 1.58]


def loop_frames():
    noise = random.Random(20270104)
    frames = [0.0] * int(SAMPLE_RATE * LOOP_SECONDS)
    for hit in HITS:
        start = int(round(hit * SAMPLE_RATE))
        for i in range(int(HIT_SECONDS * SAMPLE_RATE)):
            frames[start + i] = HIT_PEAK * math.exp(-i / (HIT_DECAY_SECONDS * SAMPLE_RATE)) * noise.uniform(-1, 1)
    return frames


def write_flac(path, frames):
    """Stereo 16-bit audio, encoded by the flac tool, as the service would deliver it."""
    pcm = bytearray()
    for frame in frames:
        value = int(round(frame * 32767))
        pcm += struct.pack("<hh", value, value)
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "audio.wav")
        with wave.open(source, "wb") as out:
            out.setnchannels(2)
            out.setsampwidth(2)
            out.setframerate(SAMPLE_RATE)
            out.writeframes(bytes(pcm))
        subprocess.run(["flac", "--silent", "--force", "-o", path, source], check=True)
    with open(path, "rb") as check:
        if check.read(4) != b"fLaC":
            sys.exit(f"{path} is no FLAC file")


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def length_delimited(field, payload):
    return varint(field << 3 | 2) + varint(len(payload)) + payload


# The host parameter "Slice mode" (Beats, Transients, Manual) as the host's 0..1.
SLICE_MODES = {"transients": 0.5, "manual": 1.0}


def plugin_state(audio_id, sample_id, gain_db=None, slice_mode=None):
    """The serialised PluginConfig {version, loaded_sample {id, audio_id, stretch 1}, gain_db};
    with a slice mode, the sample a loop at LOOP_BPM (with MARKERS for manual) and the
    parameter saved among parameter_values."""
    sample = varint(1 << 3 | 0) + varint(sample_id)
    sample += length_delimited(2, audio_id.encode())
    sample += varint(8 << 3 | 5) + struct.pack("<f", 1.0)
    if slice_mode is not None:
        sample += length_delimited(7, varint(1 << 3 | 5) + struct.pack("<f", LOOP_BPM))
    if slice_mode == "manual":
        sample += length_delimited(9, b"".join(struct.pack("<d", marker) for marker in MARKERS))
    state = length_delimited(2, b"2.2.0") + length_delimited(3, sample)
    if gain_db is not None:
        state += varint(6 << 3 | 5) + struct.pack("<f", gain_db)
    if slice_mode is not None:
        value = length_delimited(1, b"slice_mode") + varint(2 << 3 | 5) + struct.pack("<f", SLICE_MODES[slice_mode])
        state += length_delimited(11, value)
    return state


JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    """MemoryBlock::toBase64Encoding, which JUCE's LV2 wrapper stores: the size, a dot, then
    6-bit groups taken from the lowest bit of the first byte upwards."""
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(count))


def lv2_state_string(audio_id, sample_id, gain_db=None, slice_mode=None):
    state = juce_base64(plugin_state(audio_id, sample_id, gain_db, slice_mode))
    return f'<https://mivo.org/plugins/vantrel:StateString> "{state}"'


def write_lv2_state(folder, audio_id, sample_id, gain_db=None, preset_uri=None):
    """A state folder as LV2 hosts save one (the state is the document itself), or a preset
    bundle (the state is the preset's URI), each a manifest and the state."""
    os.makedirs(folder, exist_ok=True)
    prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
    manifest_subject = f"<{preset_uri}>" if preset_uri else "<state.ttl>"
    state_subject = f"<{preset_uri}>" if preset_uri else "<>"
    with open(os.path.join(folder, "manifest.ttl"), "w", encoding="utf-8") as f:
        f.write(prefixes + f"{manifest_subject}\n\ta pset:Preset ;\n"
                "\tlv2:appliesTo <https://mivo.org/plugins/vantrel> ;\n\trdfs:seeAlso <state.ttl> .\n")
    with open(os.path.join(folder, "state.ttl"), "w", encoding="utf-8") as f:
        f.write(prefixes + f"{state_subject}\n\ta pset:Preset ;\n"
                "\tlv2:appliesTo <https://mivo.org/plugins/vantrel> ;\n\trdfs:label \"test state\" ;\n"
                f"\tstate:state [\n\t\t{lv2_state_string(audio_id, sample_id, gain_db)}\n\t] .\n")


def vst3_preset(class_id, component_state):
    """A .vstpreset image holding only the component state, as Ardour keeps it in <chunk>."""
    header_size = 4 + 4 + 32 + 8
    chunk_list = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", header_size, len(component_state))
    return b"VST3" + struct.pack("<i", 1) + class_id + struct.pack("<q", header_size + len(component_state)) \
        + component_state + chunk_list


def give_sample(session_file, plugin_format, audio_id, sample_id, slice_mode=None):
    folder = os.path.dirname(session_file)
    with open(session_file, encoding="utf-8") as f:
        session = f.read()
    if plugin_format == "lv2":
        # Ardour keeps an LV2 state beside the session: plugins/<processor id>/<state-dir>/state.ttl.
        found = re.findall(r'<Processor id="(\d+)" name="Vantrel"[^>]*type="lv2".*?state-dir="([^"]+)"', session,
                           re.S)
        if len(found) != 1:
            sys.exit(f"expected one LV2 Vantrel state in the session, found {len(found)}")
        ttl = os.path.join(folder, "plugins", found[0][0], found[0][1], "state.ttl")
        with open(ttl, encoding="utf-8") as f:
            text = f.read()
        text, count = re.subn(r'<https://mivo\.org/plugins/vantrel:StateString>\s+"[^"]*"',
                              lambda _: lv2_state_string(audio_id, sample_id, slice_mode=slice_mode), text)
        if count != 1:
            sys.exit(f"{ttl} holds {count} plug-in state strings, expected one")
        with open(ttl, "w", encoding="utf-8") as f:
            f.write(text)
    elif plugin_format == "vst3":
        chunks = re.findall(r"<chunk>([^<]*)</chunk>", session)
        if len(chunks) != 1:
            sys.exit(f"expected one VST3 state chunk in the session, found {len(chunks)}")
        saved = base64.b64decode(chunks[0])
        if saved[:4] != b"VST3":
            sys.exit("the session's VST3 chunk is no preset image")
        image = base64.b64encode(vst3_preset(saved[8:40], plugin_state(audio_id, sample_id, slice_mode=slice_mode))).decode()
        session = session.replace(f"<chunk>{chunks[0]}</chunk>", f"<chunk>{image}</chunk>")
        with open(session_file, "w", encoding="utf-8") as f:
            f.write(session)
    else:
        sys.exit(f"unknown plug-in format {plugin_format}")


def read_wav(path):
    """The samples of a WAV file, interleaved, as floats; its channel count and rate."""
    with wave.open(path, "rb") as f:
        channels, width, rate = f.getnchannels(), f.getsampwidth(), f.getframerate()
        frames = f.readframes(f.getnframes())
    if width not in (2, 3, 4):
        sys.exit(f"{path}: unexpected sample width {width}")
    count = len(frames) // width
    full_scale = float(1 << (8 * width - 1))
    samples = [int.from_bytes(frames[i * width:(i + 1) * width], "little", signed=True) / full_scale
               for i in range(count)]
    return samples, channels, rate


def rms_levels(path, spans=None):
    samples, channels, rate = read_wav(path)
    count = len(samples)
    seconds = count // channels / rate
    print(f"{os.path.basename(path)}: {channels} channels, {rate} Hz, {seconds:.3f} s")
    result = []
    for start, end in spans or [(0.0, seconds)]:
        if end > seconds:
            sys.exit(f"the span {start:.2f}-{end:.2f} s runs past the end of the file")
        chunk = samples[int(start * rate) * channels:int(end * rate) * channels]
        rms = math.sqrt(sum(s * s for s in chunk) / len(chunk))
        result.append(20 * math.log10(rms) if rms > 0 else -200.0)
    return result


# The gain is smoothed over a short ramp; the spans keep clear of it and of the note's start.
MARGIN = 0.1


def gain_drop(path, drop_at):
    before_span = (MARGIN, drop_at - MARGIN)
    after_span = (drop_at + MARGIN, 2 * drop_at - MARGIN)
    before, after = rms_levels(path, [before_span, after_span])
    print(f"level {before_span[0]:.2f}-{before_span[1]:.2f} s: {before:.1f} dBFS (the sample: {SINE_DB:.1f})")
    print(f"level {after_span[0]:.2f}-{after_span[1]:.2f} s: {after:.1f} dBFS ({before - after:.1f} dB lower)")
    if abs(before - SINE_DB) > 3:
        sys.exit("FAIL: before the drop the level is not the sample's")
    if before - after < 50:
        sys.exit("FAIL: after the drop the level is not 50 dB lower")


def louder(quiet_path, loud_path):
    quiet, = rms_levels(quiet_path)
    loud, = rms_levels(loud_path)
    print(f"level: {loud:.1f} dBFS against {quiet:.1f} dBFS ({loud - quiet:.1f} dB louder)")
    if loud < -40:
        sys.exit("FAIL: the louder recording is silent")
    if loud - quiet < 50:
        sys.exit("FAIL: the quieter recording is not 50 dB lower")


def slower_start(first_path, reopened_path, drop_at):
    """The reopened session's plug-in kept its long attack: its first beats are much quieter."""
    span = (MARGIN, drop_at - MARGIN)
    first, = rms_levels(first_path, [span])
    reopened, = rms_levels(reopened_path, [span])
    print(f"level {span[0]:.2f}-{span[1]:.2f} s: {reopened:.1f} dBFS after reopening, {first:.1f} dBFS before")
    if first - reopened < 10:
        sys.exit("FAIL: after reopening, the note does not start with the long attack that was saved")


# The Ardour session's notes for the slices: key 61 (the slice after the first, which starts
# the audio) and up, one a beat from the second beat on; a note shorter than any slice.
FIRST_SLICE_NOTE_SECONDS = 0.5
SLICE_NOTE_SPACING_SECONDS = 0.5
# Where each note's slice should start in the loop, and how near a found start must be:
# an onset is placed by analysis frames, a marker exactly.
EXPECTED_SLICES = {"transients": (HITS, 0.005), "manual": (MARKERS, 0.0005)}
# The render after a note is matched to the loop around where its slice should start.
MATCHED_SECONDS = 0.02
SEARCHED_SECONDS = 0.015
SOUND_THRESHOLD = 0.01


def left_channel(path):
    samples, channels, rate = read_wav(path)
    if rate != SAMPLE_RATE:
        sys.exit(f"{path}: {rate} Hz, expected {SAMPLE_RATE}")
    return samples[::channels]


def matched_start(render, note_at, loop, expected):
    """Where in the loop the render after note_at (samples) matches best, in samples, and how
    well (normalised correlation)."""
    width = int(MATCHED_SECONDS * SAMPLE_RATE)
    played = render[note_at:note_at + width]
    played_energy = math.fsum(x * x for x in played)
    best, best_score = None, 0.0
    searched = int(SEARCHED_SECONDS * SAMPLE_RATE)
    centre = int(round(expected * SAMPLE_RATE))
    for start in range(max(0, centre - searched), min(len(loop) - width, centre + searched) + 1):
        part = loop[start:start + width]
        energy = played_energy * math.fsum(x * x for x in part)
        if energy <= 0:
            continue
        score = math.fsum(map(operator.mul, played, part)) / math.sqrt(energy)
        if score > best_score:
            best, best_score = start, score
    return best, best_score


def sound_onset(render, note_at):
    """The first sample from note_at on that sounds, or None."""
    end = note_at + int(SLICE_NOTE_SPACING_SECONDS * SAMPLE_RATE)
    return next((i for i in range(note_at, min(end, len(render))) if abs(render[i]) > SOUND_THRESHOLD), None)


def slices(loop_path, mode, first_path, reopened_path):
    """Each note plays its slice from where the mode cuts the loop, and the reopened session
    plays the same."""
    expected_starts, tolerance = EXPECTED_SLICES[mode]
    with tempfile.TemporaryDirectory() as scratch:
        decoded = os.path.join(scratch, "loop.wav")
        subprocess.run(["flac", "--silent", "--decode", "--force", "-o", decoded, loop_path], check=True)
        loop = left_channel(decoded)
    renders = [left_channel(first_path), left_channel(reopened_path)]
    failures = []
    for index, expected in enumerate(expected_starts):
        note_at = int(round((FIRST_SLICE_NOTE_SECONDS + index * SLICE_NOTE_SPACING_SECONDS) * SAMPLE_RATE))
        found = []
        for name, render in zip(("export", "reopened"), renders):
            start, score = matched_start(render, note_at, loop, expected)
            onset = sound_onset(render, note_at)
            shown = "nowhere" if start is None else f"{start / SAMPLE_RATE:.4f} s (match {score:.3f})"
            print(f"{name}: note {61 + index} plays the loop from {shown}, expected {expected:.4f} s; "
                  f"sound from {'none' if onset is None else f'{(onset - note_at) / SAMPLE_RATE * 1000:.2f} ms'}")
            if start is None or score < 0.9:
                failures.append(f"{name}: note {61 + index} plays no part of the loop near {expected:.4f} s")
            elif abs(start / SAMPLE_RATE - expected) > tolerance:
                failures.append(f"{name}: note {61 + index} starts its slice at {start / SAMPLE_RATE:.4f} s, "
                                f"expected {expected:.4f} s")
            found.append((start, onset))
        (first_start, first_onset), (again_start, again_onset) = found
        if None in (first_start, again_start, first_onset, again_onset) \
                or abs(first_start - again_start) > SAMPLE_RATE // 1000 \
                or abs(first_onset - again_onset) > SAMPLE_RATE // 1000:
            failures.append(f"note {61 + index}: the reopened session plays another slice")
    same = renders[0] == renders[1]
    print(f"the two exports are {'sample-equal' if same else 'not sample-equal'}")
    if failures:
        sys.exit("FAIL: " + "; ".join(failures))


def main(argv):
    if len(argv) == 3 and argv[1] == "sample":
        write_sample(argv[2])
    elif 5 <= len(argv) <= 7 and argv[1] == "lv2-state":
        gain_db = float(argv[5]) if len(argv) > 5 else None
        write_lv2_state(argv[2], argv[3], int(argv[4]), gain_db, argv[6] if len(argv) > 6 else None)
    elif len(argv) == 3 and argv[1] == "loop":
        write_flac(argv[2], loop_frames())
    elif len(argv) in (6, 7) and argv[1] == "give-sample":
        give_sample(argv[2], argv[3], argv[4], int(argv[5]), argv[6] if len(argv) > 6 else None)
    elif len(argv) == 3 and argv[1] == "slice-notes" and argv[2] in EXPECTED_SLICES:
        print(len(EXPECTED_SLICES[argv[2]][0]))
    elif len(argv) == 6 and argv[1] == "slices" and argv[3] in EXPECTED_SLICES:
        slices(argv[2], argv[3], argv[4], argv[5])
    elif len(argv) == 4 and argv[1] == "gain-drop":
        gain_drop(argv[2], float(argv[3]))
    elif len(argv) == 5 and argv[1] == "slower-start":
        slower_start(argv[2], argv[3], float(argv[4]))
    elif len(argv) == 4 and argv[1] == "louder":
        louder(argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)

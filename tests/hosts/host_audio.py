#!/usr/bin/python3
"""Files for the host tests: a cached sample, plug-in states that load it, and the levels of
what a host recorded or exported.

  host_audio.py sample PATH                     a steady sine as FLAC at PATH
  host_audio.py lv2-state DIR AUDIO_ID SAMPLE_ID [GAIN_DB [PRESET_URI]]
                                                an LV2 state folder (jalv -l) that loads the sample,
                                                or a preset bundle with PRESET_URI
  host_audio.py give-sample SESSION_FILE lv2|vst3 AUDIO_ID SAMPLE_ID
                                                the Ardour session's plug-in state loads the sample
  host_audio.py gain-drop WAV DROP_AT           the level before DROP_AT (seconds) is the sample's,
                                                the level after it 50 dB lower
  host_audio.py louder QUIET_WAV LOUD_WAV       LOUD_WAV sounds, QUIET_WAV is 50 dB lower
"""
import base64
import math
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
    """A stereo 16-bit sine, encoded by the flac tool, as the service would deliver it."""
    frames = int(SAMPLE_RATE * SAMPLE_SECONDS)
    pcm = bytearray()
    for i in range(frames):
        value = int(round(SINE_PEAK * 32767 * math.sin(2 * math.pi * SINE_HZ * i / SAMPLE_RATE)))
        pcm += struct.pack("<hh", value, value)
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "sine.wav")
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


def plugin_state(audio_id, sample_id, gain_db=None):
    """The serialised PluginConfig {version, loaded_sample {id, audio_id, stretch 1}, gain_db}."""
    sample = varint(1 << 3 | 0) + varint(sample_id)
    sample += length_delimited(2, audio_id.encode())
    sample += varint(8 << 3 | 5) + struct.pack("<f", 1.0)
    state = length_delimited(2, b"2.2.0") + length_delimited(3, sample)
    if gain_db is not None:
        state += varint(6 << 3 | 5) + struct.pack("<f", gain_db)
    return state


JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    """MemoryBlock::toBase64Encoding, which JUCE's LV2 wrapper stores: the size, a dot, then
    6-bit groups taken from the lowest bit of the first byte upwards."""
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(count))


def lv2_state_string(audio_id, sample_id, gain_db=None):
    state = juce_base64(plugin_state(audio_id, sample_id, gain_db))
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


def give_sample(session_file, plugin_format, audio_id, sample_id):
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
                              lambda _: lv2_state_string(audio_id, sample_id), text)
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
        image = base64.b64encode(vst3_preset(saved[8:40], plugin_state(audio_id, sample_id))).decode()
        session = session.replace(f"<chunk>{chunks[0]}</chunk>", f"<chunk>{image}</chunk>")
        with open(session_file, "w", encoding="utf-8") as f:
            f.write(session)
    else:
        sys.exit(f"unknown plug-in format {plugin_format}")


def rms_levels(path, spans=None):
    with wave.open(path, "rb") as f:
        channels, width, rate = f.getnchannels(), f.getsampwidth(), f.getframerate()
        frames = f.readframes(f.getnframes())
    if width not in (2, 3, 4):
        sys.exit(f"{path}: unexpected sample width {width}")
    count = len(frames) // width
    full_scale = float(1 << (8 * width - 1))
    samples = [int.from_bytes(frames[i * width:(i + 1) * width], "little", signed=True) / full_scale
               for i in range(count)]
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


def main(argv):
    if len(argv) == 3 and argv[1] == "sample":
        write_sample(argv[2])
    elif 5 <= len(argv) <= 7 and argv[1] == "lv2-state":
        gain_db = float(argv[5]) if len(argv) > 5 else None
        write_lv2_state(argv[2], argv[3], int(argv[4]), gain_db, argv[6] if len(argv) > 6 else None)
    elif len(argv) == 6 and argv[1] == "give-sample":
        give_sample(argv[2], argv[3], argv[4], int(argv[5]))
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

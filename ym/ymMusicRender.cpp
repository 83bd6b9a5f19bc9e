// YmMusic playback: frame ticks of register dumps (YM2 drums, YM5/YM6 timer
// effects), digi-mix block resampling and the sample tracker's voice mixing.
#include <cstring>

#include "ym/ymMusic.h"

namespace {

// 2457600 Hz: the MFP 68901 timer clock (a 4.9152 MHz crystal divided by 2)
// that the effects' timer values count.
constexpr yms32 mfpClock = 2457600;

// The MFP timer predivisors, selected by a 3-bit field of the effect bytes.
constexpr yms32 mfpPredivisor[8] = {0, 4, 10, 16, 50, 64, 100, 200};

// Tracker rows always last one 50 Hz frame.
constexpr yms32 trackerRowRate = 50;

void clearSamples(ymsample* samples, int count) {
  if (count > 0) std::memset(samples, 0, size_t(count) * sizeof(ymsample));
}

// A YM6 effect slot: code byte, predivisor byte, timer count byte.
void ym6Effect(YmMusic* m, const ymu8* frame, int code, int predivisorByte, int countByte) {
  if ((code & 0x30) == 0) return;
  const int voice = ((code >> 4) & 3) - 1;
  const yms32 timer = mfpPredivisor[predivisorByte >> 5] * countByte;
  if (timer == 0) return;
  switch (code & 0xC0) {
    case 0x00:
      m->synth.startSid(voice, mfpClock / timer, frame[8 + voice] & 15);
      break;
    case 0x40: {
      const int d = frame[8 + voice] & 31;
      if (d < m->drumCount)
        m->synth.startDrum(voice, m->drums[d].data, m->drums[d].size, mfpClock / timer);
      break;
    }
    case 0x80:  // sinus SID: not synthesised
      break;
    case 0xC0:
      m->synth.startSyncBuzzer(mfpClock / timer);
      break;
  }
}

// YM5: SID voice in bytes 1/6/14, digi-drum in bytes 3/8/15.
void ym5Effects(YmMusic* m, const ymu8* frame) {
  const int sidVoice = (frame[1] >> 4) & 3;
  if (sidVoice) {
    const ymu32 timer = ymu32(mfpPredivisor[frame[6] >> 5]) * frame[14];
    if (timer) m->synth.startSid(sidVoice - 1, yms32(ymu32(mfpClock) / timer), frame[7 + sidVoice] & 15);
  }
  const int drumVoice = (frame[3] >> 4) & 3;
  if (drumVoice) {
    const int d = frame[7 + drumVoice] & 31;
    const ymu32 timer = ymu32(mfpPredivisor[frame[8] >> 5]) * frame[15];
    if (d < m->drumCount && timer)
      m->synth.startDrum(drumVoice - 1, m->drums[d].data, m->drums[d].size,
                         yms32(ymu32(mfpClock) / timer));
  }
}

// YM2: the envelope is retriggered as a triangle each frame that asks, and
// bit 7 of the voice-C volume plays a built-in drum on voice C.
void ym2Frame(YmMusic* m, const ymu8* frame) {
  if (frame[13] != 0xFF) {
    m->synth.writeRegister(11, frame[11]);
    m->synth.writeRegister(12, 0);
    m->synth.writeRegister(13, 10);
  }
  if (frame[10] & 0x80) {
    // Mixer bits 2 and 5: tone and noise of voice C off.
    m->synth.writeRegister(7, m->synth.readRegister(7) | 0x24);
    const int d = frame[10] & 0x7F;
    if (frame[12] && d < ym2DrumCount) {
      const Ym2DrumSample& drum = ym2DrumSample(d);
      m->synth.startDrum(2, drum.data, drum.size, mfpClock / frame[12]);
    }
  }
}

// Uploads the next frame of a register dump into the synthesiser.
void frameTick(YmMusic* m) {
  if (m->currentFrame < 0) m->currentFrame = 0;
  if (m->currentFrame >= m->frameCount) {
    if (!m->loopMode || m->frameCount <= 0) {
      m->endReached = 1;
      m->synth.reset();
      return;
    }
    m->currentFrame = m->loopFrame >= 0 && m->loopFrame < m->frameCount ? m->loopFrame : 0;
  }
  const ymu8* frame = m->frameData + yms64(m->currentFrame) * m->streamsPerFrame;
  for (int r = 0; r <= 10; r++) m->synth.writeRegister(r, frame[r]);
  for (int voice = 0; voice < 3; voice++) m->synth.stopSid(voice);
  m->synth.stopSyncBuzzer();
  if (m->kind == kindYm2) {
    ym2Frame(m, frame);
  } else {
    m->synth.writeRegister(11, frame[11]);
    m->synth.writeRegister(12, frame[12]);
    // 0xFF: the envelope runs on untouched.
    if (frame[13] != 0xFF) m->synth.writeRegister(13, frame[13]);
    if (m->kind == kindYm5 && m->streamsPerFrame >= 16) ym5Effects(m, frame);
    if (m->kind == kindYm6 && m->streamsPerFrame >= 16) {
      ym6Effect(m, frame, frame[1], frame[6], frame[14]);
      ym6Effect(m, frame, frame[3], frame[8], frame[15]);
    }
  }
  m->currentFrame++;
}

// Plays count samples as one request. The first unheard of them only move the
// synthesiser on; the others go to samples.
void renderRegisterDump(YmMusic* m, ymsample* samples, int count, int unheard) {
  // A frame rate of 0 plays at 50 Hz; one above the sample rate, a frame per sample.
  yms32 samplesPerFrame = m->sampleRate / (m->frameRate > 0 ? m->frameRate : 50);
  if (samplesPerFrame < 1) samplesPerFrame = 1;
  if (m->samplesInFrame > samplesPerFrame) m->samplesInFrame = samplesPerFrame;
  while (count > 0) {
    int take = samplesPerFrame - m->samplesInFrame;
    if (take > count) take = count;
    count -= take;
    m->samplesInFrame += take;
    if (m->samplesInFrame >= samplesPerFrame) {
      frameTick(m);
      m->samplesInFrame -= samplesPerFrame;
    }
    const int quiet = take < unheard ? take : unheard;
    if (quiet > 0) m->synth.advance(quiet);
    unheard -= quiet;
    m->synth.render(samples, take - quiet);
    samples += take - quiet;
  }
}

void mixSetUpBlock(YmMusic* m) {
  const MixBlock& block = m->mixBlocks[m->currentBlock];
  m->blockStep = (ymu32(block.frequency) << 12) / ymu32(m->sampleRate);
  // Below 1/4096 of the output rate a block would stand still.
  if (m->blockStep == 0) m->blockStep = 1;
  m->blockPosition &= 0xFFF;
  m->blockSamples = m->mixSamples + block.sampleStart;
  m->blockLength = block.sampleLength << 12;
}

// Replays the current block while repeats are due, else moves to the next.
void mixNextBlock(YmMusic* m) {
  m->repeatsLeft--;
  if (m->repeatsLeft <= 0) {
    m->currentBlock++;
    if (m->currentBlock >= m->mixBlockCount) {
      if (!m->loopMode) m->endReached = 1;
      m->currentBlock = 0;
    }
    m->repeatsLeft = m->mixBlocks[m->currentBlock].repeatCount;
  }
  mixSetUpBlock(m);
}

// One output sample of the current block: sample i and, inside the block, its
// successor blended by the position's 12-bit fraction.
inline ymsample mixSampleAt(const YmMusic* m, ymu32 position, bool successor) {
  const ymu32 i = position >> 12;
  const yms32 s0 = m->blockSamples[i] * 256;
  const yms32 delta = successor ? m->blockSamples[i + 1] * 256 - s0 : 0;
  return ymsample(s0 + ((yms32(position & 0xFFF) * delta) >> 12));
}

// Kept out of ymMusicRender: inlined there, its loop shares the registers of the
// other players' code and loses one a sample on the handheld.
__attribute__((noinline)) void renderDigiMix(YmMusic* m, ymsample* samples, int count) {
  if (m->currentBlock < 0 || m->currentBlock >= m->mixBlockCount) {
    m->currentBlock = -1;
    m->repeatsLeft = -1;
    mixNextBlock(m);
  }
  for (int n = 0; n < count;) {
    // The samples before the block's last one whose step stays inside the block
    // need neither the successor test nor the end test.
    const ymu32 length = m->blockLength >> 12;
    const ymu32 lastStart = length > 0 ? (length - 1) << 12 : 0;
    ymu32 position = m->blockPosition;
    const ymu32 step = m->blockStep;
    if (position < lastStart) {
      ymu32 run = (lastStart - 1 - position) / step + 1;
      const ymu32 inside = (m->blockLength - 1 - position) / step;
      if (inside < run) run = inside;
      if (run > ymu32(count - n)) run = ymu32(count - n);
      for (const int last = n + int(run); n < last; n++) {
        samples[n] = mixSampleAt(m, position, true);
        position += step;
      }
      m->blockPosition = position;
      if (n == count) return;
    }
    const ymu32 i = position >> 12;
    samples[n] = mixSampleAt(m, position, i + 1 < length);
    n++;
    m->blockPosition += step;
    if (m->blockPosition >= m->blockLength) {
      mixNextBlock(m);
      if (m->endReached) {
        clearSamples(samples + n, count - n);
        return;
      }
    }
  }
}

// Takes the next tracker row into the voices.
void trackerRow(YmMusic* m) {
  if (m->frameCount <= 0) {
    m->endReached = 1;
    return;
  }
  if (m->currentFrame < 0 || m->currentFrame >= m->frameCount) m->currentFrame = 0;
  const ymu8* row = m->frameData + yms64(m->currentFrame) * m->voiceCount * 4;
  const int voices = m->voiceCount < ymTrackerMaxVoices ? m->voiceCount : ymTrackerMaxVoices;
  for (int k = 0; k < voices; k++) {
    const ymu8* cell = row + k * 4;
    TrackerVoice& v = m->voices[k];
    v.frequency = cell[2] << 8 | cell[3];
    if (v.frequency == 0) {
      v.running = 0;
      continue;
    }
    v.volume = cell[1] & 63;
    v.looping = cell[1] & 64;
    if (cell[0] != 255) {
      // A sample the tune does not have, or an empty one, silences the voice.
      const int s = cell[0];
      v.running = s < m->drumCount && m->drums[s].size > 0;
      if (v.running) {
        v.sampleData = m->drums[s].data;
        v.sampleSize = m->drums[s].size;
        v.repeatLength = m->drums[s].repeatLength;
        v.position = 0;
      }
    }
  }
  if (++m->currentFrame >= m->frameCount) {
    if (!m->loopMode) m->endReached = 1;
    m->currentFrame = 0;
  }
}

// A voice's position step: frequency * 2^(16 + shift) / rate rounded down, at
// most 2^32 - 1; as frequency * (2^(16 + shift) / rate) plus the rest, so that
// a CPU without a divide instruction needs only 32-bit divisions at 44.1 kHz.
ymu32 trackerStep(yms32 frequency, yms32 shift, yms32 rate) {
  const ymu32 scale = 1u << (16 + (shift & 15)), divisor = ymu32(rate), f = ymu32(frequency);
  const ymu32 whole = scale / divisor, rest = scale % divisor;
  const ymu64 fraction = ymu64(rest) * f;
  const ymu64 step = ymu64(whole) * f + (fraction >> 32 ? fraction / divisor : ymu32(fraction) / divisor);
  return step > 0xFFFFFFFFu ? 0xFFFFFFFFu : ymu32(step);
}

// One running voice during a chunk: its sample, volume and position.
struct TrackerCursor {
  TrackerVoice* voice;
  const ymu8* data;
  const yms16* volumes;
  ymu32 position;  // 16.16 fixed point, below end
  ymu32 step;
  ymu32 end;       // sample size x 65536
  ymu32 repeat;    // repeated tail x 65536
  ymu32 inverse;   // (2^32 - 1) / step, for the divisions by step
};

TrackerCursor trackerCursor(const YmMusic* m, TrackerVoice& v) {
  const ymu32 step = trackerStep(v.frequency, m->frequencyShift, m->sampleRate);
  return TrackerCursor{&v,
                       v.sampleData,
                       m->trackerVolumes[v.volume],
                       v.position,
                       step,
                       v.sampleSize << 16,
                       v.repeatLength << 16,
                       step ? 0xFFFFFFFFu / step : 0};
}

// Steps from the position that keep it below the end, at most limit. A short
// loop reaches its end many times a chunk: room / step comes from the inverse,
// at most two short of the quotient (room * inverse >= room * (2^32 / step - 2)).
ymu32 trackerRun(const TrackerCursor& c, ymu32 limit) {
  if (c.position >= c.end) return 0;
  const ymu32 room = c.end - 1 - c.position;
  if (ymu64(c.step) * limit <= room) return limit;
  ymu32 steps = ymu32((ymu64(room) * c.inverse) >> 32);
  while (ymu64(steps + 1) * c.step <= room) steps++;
  return steps;
}

// Adds the voice's sample at out, then steps: a step that reaches the end wraps
// into the repeated tail, however far it overshot, or stops the voice. False
// once stopped.
bool trackerStepVoice(TrackerCursor& c, ymsample& out) {
  out = ymsample(ymu16(ymu16(out) + ymu16(c.volumes[c.data[c.position >> 16]])));
  const ymu64 next = ymu64(c.position) + c.step;
  if (next >= c.end) {
    if (!c.voice->looping || c.repeat == 0) {
      c.voice->running = 0;
      return false;
    }
    ymu32 over = ymu32(next - c.end);
    if (over >= c.repeat) over %= c.repeat;
    c.position = c.end - c.repeat + over;
  } else {
    c.position = ymu32(next);
  }
  return true;
}

// Adds samples n.. count of one voice into out (16-bit wrap-around). The
// samples whose step stays below the sample's end run without a test. False
// once the voice has stopped.
bool trackerMixOne(TrackerCursor& c, ymsample* out, int n, int count) {
  while (n < count) {
    const ymu32 run = trackerRun(c, ymu32(count - n));
    const ymu8* data = c.data;
    const yms16* volumes = c.volumes;
    ymu32 position = c.position;
    const ymu32 step = c.step;
    for (ymsample *o = out + n, *end = o + run; o != end; o++) {
      *o = ymsample(ymu16(ymu16(*o) + ymu16(volumes[data[position >> 16]])));
      position += step;
    }
    c.position = position;
    n += int(run);
    if (n == count) break;
    if (!trackerStepVoice(c, out[n++])) return false;
  }
  return true;
}

// Adds count samples of two voices into out in one pass: both in the stretch
// that neither's end interrupts, then the sample where one of them gets there
// voice by voice. A voice that stops leaves the other to go on alone.
void trackerMixPair(TrackerCursor& a, TrackerCursor& b, ymsample* out, int count) {
  for (int n = 0; n < count;) {
    const ymu32 runA = trackerRun(a, ymu32(count - n)), runB = trackerRun(b, runA);
    const ymu8 *dataA = a.data, *dataB = b.data;
    const yms16 *volumesA = a.volumes, *volumesB = b.volumes;
    ymu32 positionA = a.position, positionB = b.position;
    const ymu32 stepA = a.step, stepB = b.step;
    for (ymsample *o = out + n, *end = o + runB; o != end; o++) {
      *o = ymsample(ymu16(ymu16(*o) + ymu16(volumesA[dataA[positionA >> 16]]) +
                          ymu16(volumesB[dataB[positionB >> 16]])));
      positionA += stepA;
      positionB += stepB;
    }
    a.position = positionA;
    b.position = positionB;
    n += int(runB);
    if (n == count) break;
    const bool aOn = trackerStepVoice(a, out[n]), bOn = trackerStepVoice(b, out[n]);
    n++;
    if (!aOn || !bOn) {
      if (aOn && trackerMixOne(a, out, n, count)) a.voice->position = a.position;
      if (bOn && trackerMixOne(b, out, n, count)) b.voice->position = b.position;
      return;
    }
  }
  a.voice->position = a.position;
  b.voice->position = b.position;
}

// Adds count samples of the running voices into out, two at a time.
void trackerMixChunk(YmMusic* m, ymsample* out, int count, int voices) {
  TrackerCursor running[ymTrackerMaxVoices];
  int k = 0;
  for (int v = 0; v < voices; v++)
    if (m->voices[v].running) running[k++] = trackerCursor(m, m->voices[v]);
  for (int i = 0; i + 1 < k; i += 2) trackerMixPair(running[i], running[i + 1], out, count);
  if (k & 1) {
    TrackerCursor& last = running[k - 1];
    if (trackerMixOne(last, out, 0, count)) last.voice->position = last.position;
  }
}

void renderTracker(YmMusic* m, ymsample* samples, int count) {
  clearSamples(samples, count);
  const yms32 rowSamples = m->sampleRate >= trackerRowRate ? m->sampleRate / trackerRowRate : 1;
  const int voices = m->voiceCount < ymTrackerMaxVoices ? m->voiceCount : ymTrackerMaxVoices;
  while (count > 0) {
    if (m->samplesLeftInFrame <= 0) {
      trackerRow(m);
      if (m->endReached) return;
      m->samplesLeftInFrame = rowSamples;
    }
    const int chunk = count < m->samplesLeftInFrame ? count : m->samplesLeftInFrame;
    m->samplesLeftInFrame -= chunk;
    trackerMixChunk(m, samples, chunk, voices);
    samples += chunk;
    count -= chunk;
  }
}

bool isDigiMix(const YmMusic* m) { return m->kind >= kindDigiMix && m->kind <= kindDigiMix + 1; }
bool isTracker(const YmMusic* m) { return m->kind >= kindTracker && m->kind <= kindTracker + 1; }

}  // namespace

int ymMusicRender(YmMusic* music, ymsample* samples, int count) {
  if (!music->loaded || music->paused || music->endReached) {
    clearSamples(samples, count);
    return music->endReached ? 0 : 1;
  }
  if (isDigiMix(music))
    renderDigiMix(music, samples, count);
  else if (isTracker(music))
    renderTracker(music, samples, count);
  else
    renderRegisterDump(music, samples, count, 0);
  return 1;
}

int ymMusicSkip(YmMusic* music, int count, int request) {
  if (!music->loaded || music->paused || music->endReached) return music->endReached ? 0 : 1;
  if (request <= 0 || request > count) request = count;
  // The synthesiser's output depends on the samples just before it: the last
  // ones are made, the ones before them only stepped over.
  ymsample last[YmSynth::historySamples];
  const int made = count < YmSynth::historySamples ? count : YmSynth::historySamples;
  const int quiet = count - made;
  for (int done = 0; done < count && !music->endReached;) {
    const int n = count - done < request ? count - done : request;
    if (!isDigiMix(music) && !isTracker(music)) {
      const int unheard = quiet - done < 0 ? 0 : quiet - done < n ? quiet - done : n;
      renderRegisterDump(music, unheard < n ? last + (done + unheard - quiet) : nullptr, n, unheard);
    } else {
      // Their samples do not depend on how the requests fall: made and dropped.
      for (int at = 0; at < n && !music->endReached; at += made)
        ymMusicRender(music, last, n - at < made ? n - at : made);
    }
    done += n;
  }
  return music->endReached ? 0 : 1;
}

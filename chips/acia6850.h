// The ST's two MC6850 ACIAs: the keyboard link to the IKBD and the MIDI port.
// Nothing is connected behind them: every byte sent is taken at once and no byte
// ever arrives, which is what replay code that sends MIDI or IKBD commands needs.
//
//   0xFFFC00 keyboard control/status   0xFFFC02 keyboard data
//   0xFFFC04 MIDI control/status       0xFFFC06 MIDI data
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

// Status register bits.
constexpr uint8_t ACIA_RDRF = 0x01;  // receive data register full
constexpr uint8_t ACIA_TDRE = 0x02;  // transmit data register empty
constexpr uint8_t ACIA_IRQ = 0x80;   // interrupt request

// The two chips, by index.
enum AciaIndex { ACIA_KEYBOARD = 0, ACIA_MIDI = 1 };

// What one ACIA was told.
struct AciaState {
  uint8_t control;     // last control register write
  uint8_t sent;        // last byte written to the data register
  uint32_t sentCount;  // bytes written to the data register since reset
};

// Both chips, with their bus plug-in "ACIA 6850" on page 0xFC (0xFFFC00-0xFFFC07).
struct Acia {
  IoPlugin io;  // io.owner is the record
  AciaState chips[2];
};

// Sets acia->io (unattached) and resets: the record is usable after it.
int acia_init(Acia* acia);
// Both chips idle: status TDRE alone, control and counts 0; io is left as it is.
int acia_reset(Acia* acia);
// The state of ACIA_KEYBOARD or ACIA_MIDI (any other index: the MIDI one).
const AciaState* acia_state(const Acia* acia, int index);

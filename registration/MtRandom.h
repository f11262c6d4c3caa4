// Pseudo-random source of the perspective model's sampling: the MT19937
// recurrence started from a fixed ramp and returned without tempering, so
// that every state draws the same sequence.
#pragma once
#include <cstdint>

// Word 0: byte offset (from word 1) of the next word to return, 4 .. 2496;
// words 1 .. 624: the state.
constexpr int MT_STATE_WORDS = 625;

// Fills the state with 0 .. 623 and marks it used up, so that the first
// draw regenerates.
void mt_init(uint32_t *state);

// The next 32-bit output.
uint32_t mt_random(uint32_t *state);

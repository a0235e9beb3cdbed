/*
 * KELVANE_EXPORT marks the host's non-template classes and functions that
 * plugins and tools link against. Everything else stays hidden; class
 * templates (Texture, BSDF, ...) are instantiated in whichever library uses
 * them and must not be marked, so plugins never export them.
 */
#pragma once

#define KELVANE_EXPORT __attribute__((visibility("default")))

// SPDX-License-Identifier: MIT
// Intentionally empty: each public header is forced in with -include, so it
// must compile on its own.

// The supervisor's few needs of the drive, kept in one place: start-up of the
// internal drive, flushing it, and whole-file reads and writes of the small
// files the supervisor itself handles (boot_out.txt, settings.toml).
#pragma once

#include <cstddef>

// False when the drive can be neither mounted nor created.
bool supervisor_drive_init(bool create_allowed);
void supervisor_drive_flush(void);
// Up to max bytes of the file; -1 when it cannot be opened.
long supervisor_drive_read(const char *path, char *buf, size_t max);
bool supervisor_drive_write(const char *path, const char *data, size_t len);

// The drive as the supervisor sees it. Until the filesystem layer mounts the
// flash drive, the board's files come through the board (board_io.h).
#include "supervisor/shared/drive.h"

#include "supervisor/shared/board_io.h"

bool supervisor_drive_init(bool create_allowed) {
    (void)create_allowed;
    board_files_init();
    return true;
}

void supervisor_drive_flush(void) {}

long supervisor_drive_read(const char *path, char *buf, size_t max) { return board_file_read(path, buf, max); }

bool supervisor_drive_write(const char *path, const char *data, size_t len) {
    return board_file_write(path, data, len);
}

// The FAT layer on image files, checked against dosfstools and mtools: what
// we write must pass fsck.fat and read back with mtools, what they write we
// must read; damaged images give errors, never a crash or a hang.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extmod/fatfs/fat.h"

namespace {

// A RAM disk that is loaded from / saved to an image file for the tools.
struct ram_disk_t {
    // Sector n starts at byte n * ss, and the vector's length sets the medium's size, so resizing
    // it changes what rd_ioctl reports.
    std::vector<uint8_t> data;
    uint16_t ss = 512;
    // May be switched on after a mount: rd_write then refuses and the status commands report the
    // protect bit.
    bool protect = false;
    int writes = 0;
};

fat_dresult_t rd_read(void *drv, uint8_t *buf, uint32_t sector, uint32_t count) {
    auto *d = static_cast<ram_disk_t *>(drv);
    // The sum is done in 64 bits because a damaged volume can ask for any sector. In 32 bits,
    // sector 0xFFFFFFFF with count 1 would wrap to 0, pass the check and read far outside the
    // vector.
    if ((uint64_t)(sector + (uint64_t)count) * d->ss > d->data.size()) {
        return RES_ERROR;
    }
    memcpy(buf, d->data.data() + (size_t)sector * d->ss, (size_t)count * d->ss);
    return RES_OK;
}

fat_dresult_t rd_write(void *drv, const uint8_t *buf, uint32_t sector, uint32_t count) {
    auto *d = static_cast<ram_disk_t *>(drv);
    // Checked before the range, so a protected disk answers RES_WRPRT even for a sector past its
    // end.
    if (d->protect) {
        return RES_WRPRT;
    }
    if ((uint64_t)(sector + (uint64_t)count) * d->ss > d->data.size()) {
        return RES_ERROR;
    }
    memcpy(d->data.data() + (size_t)sector * d->ss, buf, (size_t)count * d->ss);
    d->writes++;
    return RES_OK;
}

// The type behind buf depends on the command: uint32_t for the sector count, uint16_t for the
// sector size, uint8_t for init and status. Writing with the wrong width would overrun the
// caller's variable or leave part of it unset.
fat_dresult_t rd_ioctl(void *drv, uint8_t cmd, void *buf) {
    auto *d = static_cast<ram_disk_t *>(drv);
    switch (cmd) {
        // Nothing to do: rd_write has already put the data into the vector.
        case FAT_CTRL_SYNC:
            return RES_OK;
        // The division rounds down, so a partial sector at the end does not count.
        case FAT_GET_SECTOR_COUNT:
            *static_cast<uint32_t *>(buf) = (uint32_t)(d->data.size() / d->ss);
            return RES_OK;
        case FAT_GET_SECTOR_SIZE:
            *static_cast<uint16_t *>(buf) = d->ss;
            return RES_OK;
        case FAT_CTRL_INIT:
        case FAT_CTRL_STATUS:
            *static_cast<uint8_t *>(buf) = d->protect ? FAT_STA_PROTECT : 0;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

const fat_disk_ops_t rd_ops = {rd_read, rd_write, rd_ioctl, nullptr, nullptr};

// Creates an empty file with a unique name and returns the path; the caller removes it. mkstemp
// fills in the X's in place, so name has to be a writable array.
std::string tmp_image() {
    char name[] = "/tmp/kestrel_fat_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    return name;
}

// Writes only what has reached the RAM disk. Sectors still held in a fat_fs_t are missing from the
// image, so tests sync the filesystem or close their files first. A failed ASSERT leaves this
// helper but not the calling test.
void save(const ram_disk_t &d, const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(d.data.data(), 1, d.data.size(), f), d.data.size());
    fclose(f);
}

void load(ram_disk_t &d, const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    // The disk takes the exact size of the image file, so the sector count follows from whatever
    // the tool made.
    d.data.resize((size_t)ftell(f));
    fseek(f, 0, SEEK_SET);
    ASSERT_EQ(fread(d.data.data(), 1, d.data.size(), f), d.data.size());
    fclose(f);
}

// Output and exit status of a shell command.
int run(const std::string &cmd, std::string *out = nullptr) {
    // stderr is folded into the output, so a tool's error message can be shown on failure or
    // searched for, as with mdir's "not found" below.
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    std::string s;
    char buf[512];
    size_t n;
    // Reads by length until end of file, so zero bytes in a file printed by mtype are kept.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        s.append(buf, n);
    }
    int st = pclose(p);
    if (out != nullptr) {
        *out = s;
    }
    // A command ended by a signal gives -1, which no normal exit status can equal.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Splits args at the first space to put the image option after the tool's name: "mtype ::/code.py"
// becomes "mtype -i 'img' ::/code.py". args therefore needs a space. A nonzero byte offset is
// appended as img@@512. The exit status is dropped, so a failure shows up only as unexpected text.
std::string mtools(const std::string &img, const std::string &args, size_t offset = 0) {
    std::string out;
    std::string spec = offset ? img + "@@" + std::to_string(offset) : img;
    run("MTOOLS_SKIP_CHECK=1 " + args.substr(0, args.find(' ')) + " -i '" + spec + "' " +
            args.substr(args.find(' ') + 1),
        &out);
    return out;
}

// A disk and the filesystem on it. attach() stores the address of this object's disk, so a copied
// volume_t still points at the original's disk until attach() is called on the copy.
struct volume_t {
    ram_disk_t disk;
    fat_fs_t fs{};
    // With part 0 the volume fills the medium; 1 picks the first partition table entry, as
    // PartitionedMedium does. Needed before fat_mkfs or fat_mount, which reach the disk through
    // ops and drv.
    void attach(uint8_t part = 0) {
        fs.ops = &rd_ops;
        fs.drv = &disk;
        fs.part = part;
    }
};

void write_file(fat_fs_t *fs, const char *path, const std::string &content, uint8_t mode = FA_WRITE | FA_CREATE_ALWAYS) {
    fat_file_t f;
    ASSERT_EQ(fat_open(fs, &f, path, mode), FR_OK) << path;
    uint32_t done;
    ASSERT_EQ(fat_write(&f, content.data(), (uint32_t)content.size(), &done), FR_OK);
    // The count needs its own check, because a full volume gives FR_OK with a short count, as the
    // full-drive test shows.
    ASSERT_EQ(done, content.size());
    ASSERT_EQ(fat_close(&f), FR_OK);
}

// Returns the bytes read before the end or the first error. An empty string can mean an empty file
// or a failed open; res tells them apart, holding the open result or else that of the last read.
std::string read_file(fat_fs_t *fs, const char *path, fat_result_t *res = nullptr) {
    fat_file_t f;
    fat_result_t r = fat_open(fs, &f, path, FA_READ);
    if (res != nullptr) {
        *res = r;
    }
    if (r != FR_OK) {
        return "";
    }
    std::string s;
    // 700 is not a multiple of 512, so reads start and end inside sectors: the second covers bytes
    // 700 to 1399 and crosses the boundary at 1024.
    char buf[700];
    uint32_t done;
    do {
        r = fat_read(&f, buf, sizeof buf, &done);
        s.append(buf, done);
    } while (r == FR_OK && done > 0);
    if (res != nullptr) {
        *res = r;
    }
    (void)fat_close(&f);
    return s;
}

// An empty name marks the end of the directory. A failed open and a read error end the list
// quietly too, so an empty result does not prove an empty directory. Directories get a trailing
// slash, which callers include when they search for one.
std::vector<std::string> list_dir(fat_fs_t *fs, const char *path) {
    fat_dir_t d;
    std::vector<std::string> names;
    if (fat_opendir(fs, &d, path) != FR_OK) {
        return names;
    }
    fat_info_t fno;
    while (fat_readdir(&d, &fno) == FR_OK && fno.fname[0] != '\0') {
        names.push_back(std::string(fno.fname) + ((fno.fattrib & AM_DIR) ? "/" : ""));
    }
    return names;
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        // The i / 97 term shifts the sequence every 97 bytes, so it does not simply repeat every
        // 26 and misplaced data is more likely to show. With seed 1, i = 0 gives 'b' and i = 1
        // gives 'a' + 8 = 'i'.
        s[i] = (char)('a' + (i * 7 + seed + i / 97) % 26);
    }
    return s;
}

struct format_case_t {
    const char *name;
    uint32_t sectors;
    uint8_t fmt;
    uint8_t n_fats;
    const char *type;  // as fsck/mtools see it
};

class FatFormat : public ::testing::TestWithParam<format_case_t> {};

// Our format plus our writes: fsck accepts the volume and mtools reads it.
TEST_P(FatFormat, OurVolumePassesFsckAndReadsInMtools) {
    const format_case_t &c = GetParam();
    volume_t v;
    // Filled with 0xA5 rather than zeros, so a FAT or directory sector that fat_mkfs fails to
    // initialise shows up as garbage instead of passing for empty.
    v.disk.data.assign((size_t)c.sectors * 512, 0xA5);
    v.attach();
    ASSERT_EQ(fat_mkfs(&v.fs, c.fmt, 0, c.n_fats), FR_OK);
    ASSERT_EQ(fat_mount(&v.fs), FR_OK);
    EXPECT_STREQ(c.type, v.fs.fs_type == FS_FAT12 ? "FAT12" : v.fs.fs_type == FS_FAT16 ? "FAT16" : "FAT32");
    ASSERT_EQ(fat_setlabel(&v.fs, "KESTREL"), FR_OK);
    // Parents come first, since fat_mkdir makes one level and gives FR_NO_PATH when the parent is
    // missing.
    ASSERT_EQ(fat_mkdir(&v.fs, "/lib"), FR_OK);
    ASSERT_EQ(fat_mkdir(&v.fs, "/lib/A Long Directory Name"), FR_OK);
    ASSERT_EQ(fat_mkdir(&v.fs, "/lib/A Long Directory Name/d3"), FR_OK);
    write_file(&v.fs, "/code.py", "print(\"Hello World!\")\n");
    write_file(&v.fs, "/lib/A Long Directory Name/d3/Mixed Case File.TXT", pattern(5000, 1));
    write_file(&v.fs, "/lower.txt", "x");
    // 70000 bytes take 136 full sectors and 368 bytes of another, and the length does not fit in
    // 16 bits.
    std::string big = pattern(70000, 2);
    write_file(&v.fs, "/big.bin", big);
    // Many entries: the subdirectory grows over several clusters.
    for (int i = 0; i < 40; i++) {
        // These names have 16 or 17 characters: two long-name entries of up to 13 each plus the
        // short entry, 96 bytes in all. Forty files need 3840 bytes, which is 7.5 sectors of
        // directory.
        std::string p = "/lib/file number " + std::to_string(i) + ".py";
        write_file(&v.fs, p.c_str(), std::to_string(i));
    }
    // Pushes out what the filesystem still holds in memory; save() sees only the disk's vector.
    ASSERT_EQ(fat_sync_fs(&v.fs), FR_OK);

    std::string img = tmp_image();
    save(v.disk, img);
    std::string out;
    // With -n fsck only reports and leaves the image alone; status 0 means it found nothing wrong.
    EXPECT_EQ(run("fsck.fat -n '" + img + "'", &out), 0) << out;
    EXPECT_NE(mtools(img, "mdir ::").find("KESTREL"), std::string::npos);
    EXPECT_EQ(mtools(img, "mtype ::/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(mtools(img, "mtype '::/lib/A Long Directory Name/d3/Mixed Case File.TXT'"), pattern(5000, 1));
    EXPECT_EQ(mtools(img, "mtype ::/big.bin"), big);
    EXPECT_EQ(mtools(img, "mtype '::/lib/file number 39.py'"), "39");
    std::string dir = mtools(img, "mdir -b ::/");
    EXPECT_NE(dir.find("lower.txt"), std::string::npos) << dir;

    // Reading back through our layer after a fresh mount.
    volume_t w;
    // A second volume_t loaded from the file cannot answer from anything cached in v.
    load(w.disk, img);
    w.attach();
    ASSERT_EQ(fat_mount(&w.fs), FR_OK);
    EXPECT_EQ(read_file(&w.fs, "/BIG.BIN"), big);  // names match regardless of case
    // The one entry is d3; the layer leaves "." and ".." out of listings.
    EXPECT_EQ(list_dir(&w.fs, "/lib/a long directory name").size(), 1u);
    // A FAT label has at most 11 characters, plus the terminator.
    char label[12];
    ASSERT_EQ(fat_getlabel(&w.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "KESTREL");
    remove(img.c_str());
}

// The FAT type follows from the cluster count: FAT12 below 4085, FAT16 below 65525, FAT32 from
// there. 2048 and 4000 sectors cannot reach 4085 clusters. 5104 sectors reach it only with
// one-sector clusters, since two-sector ones would give at most 2552, and 70000 sectors likewise
// need one-sector clusters for FAT32.
INSTANTIATE_TEST_SUITE_P(Types, FatFormat,
                         ::testing::Values(format_case_t{"fat12", 2048, FM_ANY | FM_SFD, 1, "FAT12"},
                                           format_case_t{"fat12_2fats", 4000, FM_FAT | FM_SFD, 2, "FAT12"},
                                           format_case_t{"fat16", 5104, FM_ANY | FM_SFD, 1, "FAT16"},
                                           format_case_t{"fat16_big", 40000, FM_FAT | FM_SFD, 2, "FAT16"},
                                           format_case_t{"fat32", 70000, FM_FAT32 | FM_SFD, 2, "FAT32"}),
                         [](const ::testing::TestParamInfo<format_case_t> &i) { return std::string(i.param.name); });

// mkfs_args go to mkfs.fat as they stand; kib is the image size in KiB, the unit its -C option
// takes.
struct tool_case_t {
    const char *name;
    const char *mkfs_args;
    uint32_t kib;
};

class FatTools : public ::testing::TestWithParam<tool_case_t> {};

// Volumes made and filled by the tools are read, then changed, by us.
TEST_P(FatTools, ToolVolumesReadAndWrite) {
    const tool_case_t &c = GetParam();
    std::string img = tmp_image();
    // mkfs.fat -C creates the image itself and refuses an existing file, so only the unique name
    // is kept.
    remove(img.c_str());
    std::string out;
    ASSERT_EQ(run(std::string("mkfs.fat -C ") + c.mkfs_args + " '" + img + "' " + std::to_string(c.kib), &out), 0)
        << out;
    std::string src = tmp_image();
    {
        FILE *f = fopen(src.c_str(), "wb");
        // 12345 bytes fill 24 sectors and 57 bytes of the next, so the end of the file lies inside
        // a sector.
        std::string s = pattern(12345, 3);
        fwrite(s.data(), 1, s.size(), f);
        fclose(f);
    }
    // The results of these commands are not checked here; if one fails, the reads below find
    // missing or wrong contents.
    run("MTOOLS_SKIP_CHECK=1 mmd -i '" + img + "' ::/sub ::/sub/deeper");
    run("MTOOLS_SKIP_CHECK=1 mcopy -i '" + img + "' '" + src + "' '::/sub/deeper/A file with a long name.dat'");
    run("MTOOLS_SKIP_CHECK=1 mcopy -i '" + img + "' '" + src + "' ::/SHORT.TXT");
    volume_t v;
    load(v.disk, img);
    v.attach();
    ASSERT_EQ(fat_mount(&v.fs), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/sub/deeper/A file with a long name.dat"), pattern(12345, 3));
    // Without a leading slash the path starts at the current directory, which is the root after a
    // mount.
    EXPECT_EQ(read_file(&v.fs, "short.txt"), pattern(12345, 3));
    fat_info_t fno;
    // The lookup ignores case, but the name returned is the one stored on disk.
    ASSERT_EQ(fat_stat(&v.fs, "/sub/deeper/a file with a long name.dat", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 12345u);
    EXPECT_STREQ(fno.fname, "A file with a long name.dat");

    // Rename across directories, replace contents, delete, relative paths.
    ASSERT_EQ(fat_rename(&v.fs, "/sub/deeper/A file with a long name.dat", "/moved name.dat"), FR_OK);
    // A directory's ".." entry records its parent, so this move from /sub to the root concerns
    // more than the two parent directories.
    ASSERT_EQ(fat_rename(&v.fs, "/sub/deeper", "/deeper moved"), FR_OK);
    // Rename does not replace an existing target; both files must survive, and the checks below
    // rely on that.
    EXPECT_EQ(fat_rename(&v.fs, "/short.txt", "/moved name.dat"), FR_EXIST);
    // Moving a directory into itself would cut it off from the root, so the path is refused.
    EXPECT_EQ(fat_rename(&v.fs, "/sub", "/sub/inside"), FR_INVALID_NAME);
    EXPECT_EQ(fat_rename(&v.fs, "/missing", "/x"), FR_NO_FILE);
    ASSERT_EQ(fat_chdir(&v.fs, "/deeper moved"), FR_OK);
    write_file(&v.fs, "rel.txt", "relative");
    ASSERT_EQ(fat_chdir(&v.fs, ".."), FR_OK);
    char cwd[FAT_CWD_MAX + 1];
    ASSERT_EQ(fat_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    EXPECT_EQ(read_file(&v.fs, "deeper moved/../deeper moved/rel.txt"), "relative");
    EXPECT_EQ(fat_unlink(&v.fs, "/sub"), FR_OK);  // empty after the move
    EXPECT_EQ(fat_unlink(&v.fs, "/deeper moved"), FR_DENIED);  // not empty
    // Going from 12345 bytes to 4 must also free the rest of the old chain, or fsck below would
    // report lost clusters.
    write_file(&v.fs, "/SHORT.TXT", "over");  // create-always truncates
    ASSERT_EQ(fat_sync_fs(&v.fs), FR_OK);
    save(v.disk, img);

    EXPECT_EQ(run("fsck.fat -n '" + img + "'", &out), 0) << out;
    EXPECT_EQ(mtools(img, "mtype '::/moved name.dat'"), pattern(12345, 3));
    EXPECT_EQ(mtools(img, "mtype '::/deeper moved/rel.txt'"), "relative");
    EXPECT_EQ(mtools(img, "mtype ::/SHORT.TXT"), "over");
    EXPECT_NE(mtools(img, "mdir -b ::/sub").find("not found"), std::string::npos);
    remove(img.c_str());
    remove(src.c_str());
}

// 1440 KiB is 2880 sectors, too few for anything but FAT12. 8192 KiB in two-sector clusters gives
// at most 8192 clusters, in the FAT16 range. 40000 KiB in one-sector clusters gives nearly 80000,
// above the FAT32 limit.
INSTANTIATE_TEST_SUITE_P(Types, FatTools,
                         ::testing::Values(tool_case_t{"fat12", "-F 12", 1440}, tool_case_t{"fat16", "-F 16 -s 2", 8192},
                                           tool_case_t{"fat32", "-F 32 -s 1", 40000}),
                         [](const ::testing::TestParamInfo<tool_case_t> &i) { return std::string(i.param.name); });

// A full volume: the write comes up short, nothing else is harmed, and space
// comes back when the file goes.
TEST(FatVolume, FullDriveIsShortWriteAndStaysConsistent) {
    volume_t v;
    v.disk.data.assign(400 * 512, 0);
    v.attach();
    ASSERT_EQ(fat_mkfs(&v.fs, FM_ANY | FM_SFD, 0, 1), FR_OK);
    ASSERT_EQ(fat_mount(&v.fs), FR_OK);
    write_file(&v.fs, "/keep.txt", "keep me");
    uint32_t free0;
    // Taken after keep.txt is written, so it counts just the clusters left for fill.bin.
    ASSERT_EQ(fat_getfree(&v.fs, &free0), FR_OK);
    fat_file_t f;
    ASSERT_EQ(fat_open(&v.fs, &f, "/fill.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    std::string chunk = pattern(1000, 4);
    uint32_t done = 0, total = 0;
    // Up to 1000000 bytes are offered to a disk of 204800, so the volume fills well before the
    // loop runs out.
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(fat_write(&f, chunk.data(), (uint32_t)chunk.size(), &done), FR_OK);
        total += done;
        if (done < chunk.size()) {
            break;
        }
    }
    // Holds because a cluster is one 512-byte sector here and the new file's entry goes into the
    // fixed root directory, costing no cluster.
    EXPECT_EQ(total, free0 * 512u);
    ASSERT_EQ(fat_close(&f), FR_OK);
    uint32_t nfree;
    ASSERT_EQ(fat_getfree(&v.fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // No room for a new cluster: mkdir fails, the directory is unchanged.
    EXPECT_EQ(fat_mkdir(&v.fs, "/newdir"), FR_DENIED);
    std::string img = tmp_image();
    save(v.disk, img);
    std::string out;
    EXPECT_EQ(run("fsck.fat -n '" + img + "'", &out), 0) << out;
    EXPECT_EQ(read_file(&v.fs, "/keep.txt"), "keep me");
    ASSERT_EQ(fat_unlink(&v.fs, "/fill.bin"), FR_OK);
    ASSERT_EQ(fat_getfree(&v.fs, &nfree), FR_OK);
    // The whole chain must come back: a single cluster left allocated would make the counts
    // differ.
    EXPECT_EQ(nfree, free0);
    remove(img.c_str());
}

// Seek, overwrite in the middle, extend past the end with a zero gap, truncate.
TEST(FatVolume, SeekOverwriteExtendTruncate) {
    volume_t v;
    v.disk.data.assign(2048 * 512, 0);
    v.attach();
    ASSERT_EQ(fat_mkfs(&v.fs, FM_ANY | FM_SFD, 1024, 1), FR_OK);
    ASSERT_EQ(fat_mount(&v.fs), FR_OK);
    // Mirrors the file in memory; each write below is repeated on it, so the final comparison
    // covers untouched bytes as well.
    std::string model = pattern(3000, 5);
    write_file(&v.fs, "/f", model);
    fat_file_t f;
    ASSERT_EQ(fat_open(&v.fs, &f, "/f", FA_READ | FA_WRITE), FR_OK);
    uint32_t done;
    // Nine bytes from 1020 end at 1028, so the write crosses the sector boundary at 1024.
    ASSERT_EQ(fat_lseek(&f, 1020), FR_OK);
    ASSERT_EQ(fat_write(&f, "XYZXYZXYZ", 9, &done), FR_OK);
    model.replace(1020, 9, "XYZXYZXYZ");
    // The file has 3000 bytes, so seeking to 5000 leaves a gap of 2000 that must read back as
    // zeros. With "end" the length becomes 5003.
    ASSERT_EQ(fat_lseek(&f, 5000), FR_OK);
    ASSERT_EQ(fat_write(&f, "end", 3, &done), FR_OK);
    model.resize(5000, '\0');
    model += "end";
    ASSERT_EQ(fat_close(&f), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/f"), model);
    // FA_WRITE without a create flag opens the existing file and keeps its contents; fat_truncate
    // then cuts at the current position, 1500.
    ASSERT_EQ(fat_open(&v.fs, &f, "/f", FA_WRITE), FR_OK);
    ASSERT_EQ(fat_lseek(&f, 1500), FR_OK);
    ASSERT_EQ(fat_truncate(&f), FR_OK);
    ASSERT_EQ(fat_close(&f), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "/f"), model.substr(0, 1500));
    // Append mode starts at the end; create-new refuses an existing name.
    write_file(&v.fs, "/f", "++", FA_WRITE | FA_OPEN_APPEND);
    EXPECT_EQ(read_file(&v.fs, "/f"), model.substr(0, 1500) + "++");
    EXPECT_EQ(fat_open(&v.fs, &f, "/f", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    // A read-only medium refuses writes with the write-protected result.
    v.disk.protect = true;
    EXPECT_EQ(fat_open(&v.fs, &f, "/g", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(fat_mkdir(&v.fs, "/d"), FR_WRITE_PROTECTED);
    // Reading still works on the protected disk: 1500 bytes kept by the truncation plus the two
    // appended.
    EXPECT_EQ(read_file(&v.fs, "/f").size(), 1502u);
}

struct name_case_t {
    const char *path;
    fat_result_t mkdir_res;
};

// Names: invalid characters, too long, dot names, trailing dots.
TEST(FatVolume, NameRules) {
    volume_t v;
    v.disk.data.assign(2048 * 512, 0);
    v.attach();
    ASSERT_EQ(fat_mkfs(&v.fs, FM_ANY | FM_SFD, 0, 1), FR_OK);
    ASSERT_EQ(fat_mount(&v.fs), FR_OK);
    // Rows run in order on one volume and some depend on earlier ones. "/OK.DIR.NAME" collides
    // with "/ok.dir.name" because case is ignored, and "/trailing" collides because the dots of
    // "/trailing..." are dropped. Paths are UTF-8, in which the byte 0xFF cannot occur.
    const name_case_t cases[] = {
        {"/a*b", FR_INVALID_NAME},
        {"/a:b", FR_INVALID_NAME},
        {"/", FR_EXIST},
        {"/.", FR_EXIST},
        {"/ok.dir.name", FR_OK},
        {"/OK.DIR.NAME", FR_EXIST},
        {"/trailing...", FR_OK},
        {"/trailing", FR_EXIST},
        {"/missing/child", FR_NO_PATH},
        {"/caf\xc3\xa9 \xe2\x82\xac", FR_OK},
        {"/bad\xff", FR_INVALID_NAME},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fat_mkdir(&v.fs, c.path), c.mkdir_res) << c.path;
    }
    // 255 characters is the limit. Such a name takes 20 long-name entries of 13 characters plus
    // the short one, 672 bytes, so its entries span more than one sector.
    std::string longest(255, 'n');
    EXPECT_EQ(fat_mkdir(&v.fs, ("/" + longest).c_str()), FR_OK);
    EXPECT_EQ(fat_mkdir(&v.fs, ("/" + longest + "n").c_str()), FR_INVALID_NAME);
    auto names = list_dir(&v.fs, "/");
    EXPECT_NE(std::find(names.begin(), names.end(), "caf\xc3\xa9 \xe2\x82\xac/"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), longest + "/"), names.end());
    // Many names with one 8.3 stem get distinct short names.
    for (int i = 0; i < 30; i++) {
        write_file(&v.fs, ("/longname_" + std::to_string(i) + ".text").c_str(), std::to_string(i));
    }
    for (int i = 0; i < 30; i++) {
        // Each file holds its own number, so two names that led to the same entry would show here.
        EXPECT_EQ(read_file(&v.fs, ("/longname_" + std::to_string(i) + ".text").c_str()), std::to_string(i));
    }
    ASSERT_EQ(fat_sync_fs(&v.fs), FR_OK);
    std::string img = tmp_image();
    save(v.disk, img);
    std::string out;
    EXPECT_EQ(run("fsck.fat -n '" + img + "'", &out), 0) << out;
    remove(img.c_str());
}

// A volume inside partition 1 of a partition table, as the internal drive is.
TEST(FatVolume, PartitionedMedium) {
    volume_t v;
    const uint32_t n = 5104;
    // One sector for the partition table and n for the volume. The 0xFF fill means the volume area
    // does not start out looking empty.
    v.disk.data.assign((size_t)(n + 1) * 512, 0xFF);
    uint8_t *mbr = v.disk.data.data();
    memset(mbr, 0, 512);
    // The first table entry starts at byte 446: type at 450, first sector at 454, sector count at
    // 458, both little-endian. 5104 is 0x13F0, stored as 0xF0 then 0x13, and the upper bytes stay
    // zero from the memset. 0x06 is a FAT16 type.
    mbr[450] = 0x06;
    mbr[454] = 1;
    mbr[458] = (uint8_t)n;
    mbr[459] = (uint8_t)(n >> 8);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    v.attach(1);
    ASSERT_EQ(fat_mkfs(&v.fs, FM_ANY | FM_SFD, 0, 1), FR_OK);
    ASSERT_EQ(fat_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.volbase, 1u);
    ASSERT_EQ(fat_setlabel(&v.fs, "KESTREL"), FR_OK);
    write_file(&v.fs, "/code.py", "print(1)\n");
    ASSERT_EQ(fat_sync_fs(&v.fs), FR_OK);
    std::string img = tmp_image();
    save(v.disk, img);
    // The volume starts at sector 1, which is byte 512 of the image.
    EXPECT_EQ(mtools(img, "mtype ::/code.py", 512), "print(1)\n");
    EXPECT_NE(mtools(img, "mdir ::", 512).find("KESTREL"), std::string::npos);
    remove(img.c_str());
    // The host rewrote the sector in the window: a clean window follows it.
    uint32_t ws = v.fs.winsect;
    std::vector<uint8_t> sec(512, 0x42);
    // The update covers two sectors starting one before the window's, so the window's contents
    // come from the second half of the buffer. Nothing was written through fs since the sync
    // above.
    fat_window_update(&v.fs, ws - 1, std::vector<uint8_t>(1024, 0x42).data(), 2);
    EXPECT_EQ(v.fs.win[0], 0x42);
    (void)sec;
}

// Damaged volumes: each gives an error result and the walk ends.
TEST(FatVolume, CorruptImagesGiveErrors) {
    // Builds the same layout for each case: /dir in cluster 2 and the 3000 bytes of f.txt in six
    // 512-byte clusters from 3 on. The closing sync puts it all on the disk, where the cases patch
    // raw bytes.
    auto fresh = [](volume_t &v) {
        v.disk.data.assign(2048 * 512, 0);
        v.attach();
        ASSERT_EQ(fat_mkfs(&v.fs, FM_FAT | FM_SFD, 512, 1), FR_OK);
        ASSERT_EQ(fat_mount(&v.fs), FR_OK);
        ASSERT_EQ(fat_mkdir(&v.fs, "/dir"), FR_OK);
        write_file(&v.fs, "/dir/f.txt", pattern(3000, 6));
        ASSERT_EQ(fat_sync_fs(&v.fs), FR_OK);
    };
    // Boot sector damage: no filesystem.
    {
        volume_t v;
        fresh(v);
        // Pairs of boot sector offset and new value. 0x03 at 11 turns the sector size 0x0200 into
        // 0x0203 = 515; 13 is sectors per cluster, where 3 is no power of two; 14 is the reserved
        // sector count, 16 the number of FATs and 0 the jump instruction.
        const std::pair<int, uint8_t> bad[] = {{11, 0x03}, {13, 3}, {16, 0}, {14, 0}, {0, 0}};
        for (auto [ofs, val] : bad) {
            // Each case damages its own copy, so one fault is tested at a time; attach() points
            // the copy at its own disk.
            volume_t w = v;
            w.attach();
            w.disk.data[(size_t)ofs] = val;
            EXPECT_EQ(fat_mount(&w.fs), FR_NO_FILESYSTEM) << ofs;
        }
        volume_t t = v;
        t.attach();
        // The boot sector still describes 2048 sectors, but the medium now reports 100.
        t.disk.data.resize(100 * 512);  // truncated image
        EXPECT_EQ(fat_mount(&t.fs), FR_NO_FILESYSTEM);
    }
    // Chain damage: the file's clusters loop, point out of range, or are free.
    const uint32_t bad_links[] = {0, 1, 0xFF0, 0xFF7};
    // In FAT12, 0 marks a free cluster, 1 is reserved, 0xFF0 = 4080 lies beyond this volume's
    // clusters and 0xFF7 marks a bad one.
    for (uint32_t link : bad_links) {
        volume_t v;
        fresh(v);
        fat_info_t fno;
        ASSERT_EQ(fat_stat(&v.fs, "/dir/f.txt", &fno), FR_OK);
        // The file's first cluster is the one after the directory's (3); link 3 -> bad.
        uint32_t c = 3;
        uint8_t *fat = v.disk.data.data() + (size_t)v.fs.fatbase * 512;
        // FAT12 entries take 1.5 bytes. Cluster 3 starts at byte 3 + 1 = 4 and, being odd, uses
        // the upper 12 bits of the pair; the low four belong to cluster 2 and are kept. Link 0xFF7
        // makes byte 5 0xFF and the high half of byte 4 0x7.
        uint32_t bc = c + c / 2;
        uint16_t w = (uint16_t)(fat[bc] | (fat[bc + 1] << 8));
        w = (c & 1) ? (uint16_t)((w & 0x000F) | (link << 4)) : (uint16_t)((w & 0xF000) | link);
        fat[bc] = (uint8_t)w;
        fat[bc + 1] = (uint8_t)(w >> 8);
        // No sector has this number, so the next access reads from the disk; a FAT sector still in
        // the window would hide the patch.
        v.fs.winsect = 0xFFFFFFFF;
        fat_result_t r;
        read_file(&v.fs, "/dir/f.txt", &r);
        EXPECT_EQ(r, FR_INT_ERR) << link;
        EXPECT_NE(fat_unlink(&v.fs, "/dir/f.txt"), FR_OK) << link;
    }
    {
        // A loop: the file's second cluster points back to the first.
        volume_t v;
        fresh(v);
        uint8_t *fat = v.disk.data.data() + (size_t)v.fs.fatbase * 512;
        // cluster 4 -> 3 (even cluster: low 12 bits at 6..7)
        fat[6] = 0x03;
        // The upper half of byte 7 belongs to cluster 5's entry and is kept.
        fat[7] = (uint8_t)((fat[7] & 0xF0) | 0x0);
        v.fs.winsect = 0xFFFFFFFF;
        fat_result_t r;
        std::string s = read_file(&v.fs, "/dir/f.txt", &r);
        EXPECT_LE(s.size(), 3000u);  // bounded by the size, no endless read
        // Freeing 3 and then 4 leads back to 3, which is no longer allocated, so the delete has to
        // report an error.
        EXPECT_NE(fat_unlink(&v.fs, "/dir/f.txt"), FR_OK);
    }
    {
        // The directory's own cluster chain loops onto itself and is full of
        // live entries: listing stops at the directory size limit.
        volume_t v;
        fresh(v);
        uint8_t *fat = v.disk.data.data() + (size_t)v.fs.fatbase * 512;
        fat[3] = (uint8_t)((fat[3] & 0xF0) | 0x02);  // cluster 2 -> 2
        fat[4] = (uint8_t)(fat[4] & 0xF0);
        fat[3] = 0x02;
        uint8_t *d = v.disk.data.data() + (size_t)v.fs.database * 512;
        // Entries 0 and 1 are "." and "..". Filling the other 14 of the 16 that fit in a 512-byte
        // cluster leaves no empty entry to end the listing.
        for (int i = 2; i < 16; i++) {
            memcpy(d + i * 32, "JUNK    BIN", 11);
            d[i * 32 + 11] = AM_ARC;
        }
        v.fs.winsect = 0xFFFFFFFF;
        auto names = list_dir(&v.fs, "/dir");
        // 65536 entries of 32 bytes make 2 MiB, the most a FAT directory may hold.
        EXPECT_LE(names.size(), 65536u);
        fat_file_t f;
        EXPECT_NE(fat_open(&v.fs, &f, "/dir/new.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
    }
    {
        // An entry claims a size beyond the volume, or a cluster out of range.
        volume_t v;
        fresh(v);
        uint8_t *d = v.disk.data.data() + (size_t)v.fs.dirbase * 512;
        d[28] = d[29] = d[30] = d[31] = 0x7F;  // "dir" entry size (ignored: directory)
        uint8_t *sub = v.disk.data.data() + (size_t)v.fs.database * 512;
        // Find f.txt's short entry in /dir (after ".", ".." and its long name).
        for (int i = 2; i < 16; i++) {
            uint8_t *e = sub + i * 32;
            if (memcmp(e, "F       TXT", 11) == 0) {
                // Bytes 26 and 27 hold the first cluster, low byte first: 0x7FFF = 32767, far
                // beyond a volume of 2048 sectors.
                e[26] = 0xFF;
                e[27] = 0x7F;
            }
        }
        v.fs.winsect = 0xFFFFFFFF;
        fat_result_t r;
        read_file(&v.fs, "/dir/f.txt", &r);
        EXPECT_EQ(r, FR_INT_ERR);
    }
}

}  // namespace

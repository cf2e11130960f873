/*
 * Turns a mount table file into plain MountEntry values. ReadMountTable lets libmount parse the
 * whole file, then walks the parsed table and has ToEntry copy out what each entry holds, so no
 * caller handles libmount's own objects.
 */
#include "platform/MountTable.h"

#include <libmount/libmount.h>
#include <sys/sysmacros.h>

namespace {

int SkipBadLine(libmnt_table*, const char*, int)
{
    return 1; // go on with the next line
}

std::string Text(const char* value)
{
    return value ? value : "";
}

MountEntry ToEntry(libmnt_fs* fs)
{
    MountEntry entry;
    entry.target = Text(mnt_fs_get_target(fs));
    entry.source = Text(mnt_fs_get_source(fs));
    entry.fsType = Text(mnt_fs_get_fstype(fs));
    // This string is allocated for the caller, unlike the other getters' results, which stay with
    // the table; so it is copied, then freed.
    char* options = mnt_fs_strdup_options(fs);
    entry.options = Text(options);
    free(options);
    entry.vfsOptions = Text(mnt_fs_get_vfs_options(fs));
    entry.fsOptions = Text(mnt_fs_get_fs_options(fs));
    dev_t device = mnt_fs_get_devno(fs);
    entry.major = major(device);
    entry.minor = minor(device);
    entry.id = mnt_fs_get_id(fs);
    return entry;
}

} // namespace

bool HasMountOption(const std::string& options, const std::string& option)
{
    // The added commas make only whole options match: "uid" is not found in ",rw,uid=1000,", while
    // "rw" is, even as the first option.
    return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

bool ReadMountTable(const std::string& path, std::vector<MountEntry>& entries)
{
    entries.clear();
    libmnt_table* table = mnt_new_table();
    if (table == nullptr)
        return false;
    mnt_table_set_parser_errcb(table, SkipBadLine);
    bool ok = mnt_table_parse_file(table, path.c_str()) == 0;
    if (ok) {
        libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD);
        libmnt_fs* fs = nullptr;
        while (iter != nullptr && mnt_table_next_fs(table, iter, &fs) == 0)
            entries.push_back(ToEntry(fs));
        mnt_free_iter(iter);
    }
    // Releases the table and the entries in it, which is why ToEntry copies the text.
    mnt_unref_table(table);
    return ok;
}

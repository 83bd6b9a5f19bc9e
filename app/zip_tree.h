// A ZIP archive read as a folder tree of music files: its members are listed
// from the central directory and each is read into memory when it is played,
// without unpacking anything to disk. Built on libzip; a build without it
// (CHIPTIDE_HAVE_ZIP 0) has the same operations, and zip_tree_open always fails.
#pragma once

#include <cstddef>

// Largest member that is read into memory: a music file is far smaller.
constexpr size_t ZIP_TREE_MAX_MEMBER = 16u << 20;

struct ZipTree;

// 1 when this build reads ZIP archives.
int zip_tree_supported();
// Opens the archive at path; null, after one message on standard error, when it
// cannot be read.
ZipTree* zip_tree_open(const char* path);
void zip_tree_close(ZipTree* tree);

// Calls found(name, member, context) for each member whose last name component is
// accepted by is_music (in the archive's order). A member that is larger than
// ZIP_TREE_MAX_MEMBER, encrypted, packed with a method this build cannot unpack,
// or whose directory entry is damaged, is skipped with one message on standard
// error naming shown_path/name. The number of members reported.
int zip_tree_list(ZipTree* tree, const char* shown_path, int (*is_music)(const char* name),
                  void (*found)(const char* name, long member, void* context), void* context);

// Reads member into a new malloc'ed block and stores its size; null, after one
// message on standard error naming shown_name, when the member is too large, its
// data are damaged or its CRC does not match.
void* zip_tree_read(ZipTree* tree, long member, size_t* size, const char* shown_name);

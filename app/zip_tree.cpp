// ZIP archives as music trees, through libzip.
#include "app/zip_tree.h"

#include "app/frontend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if CHIPTIDE_HAVE_ZIP

#include <zip.h>

// Owns the archive from zip_tree_open to zip_tree_close.
struct ZipTree {
  zip_t* archive;
};

namespace {

// Why a member cannot be played, from its central directory entry alone; null when it can.
const char* member_fault(const zip_stat_t& st) {
  // libzip flags the fields it could fill in, and size, method and encryption may be read only
  // when their flags are set, so this test comes first. Listing and reading share these checks,
  // and the size limit also bounds what zip_tree_read allocates.
  const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((st.valid & needed) != needed) return "damaged directory entry";
  if (st.size > ZIP_TREE_MAX_MEMBER) return "larger than 16 MB";
  if (st.encryption_method != ZIP_EM_NONE) return "encrypted";
  if (!zip_compression_method_supported(st.comp_method, 0)) return "compression method not supported";
  return nullptr;
}

}  // namespace

int zip_tree_supported() { return 1; }

ZipTree* zip_tree_open(const char* path) {
  int code = 0;
  zip_t* archive = zip_open(path, ZIP_RDONLY, &code);
  if (!archive) {
    zip_error_t error;
    // zip_open gives only a number, and the error record turns it into text. The text belongs to
    // the record, so it is printed before zip_error_fini.
    zip_error_init_with_code(&error, code);
    fprintf(stderr, "Unable to open the ZIP archive %s: %s\n", path, zip_error_strerror(&error));
    zip_error_fini(&error);
    return nullptr;
  }
  ZipTree* tree = static_cast<ZipTree*>(malloc(sizeof(ZipTree)));
  if (!tree) {
    // No tree exists yet to own the archive, so it is released here.
    zip_discard(archive);
    fprintf(stderr, "Unable to open the ZIP archive %s: out of memory\n", path);
    return nullptr;
  }
  tree->archive = archive;
  return tree;
}

void zip_tree_close(ZipTree* tree) {
  if (!tree) return;
  // Closes without writing anything back to the file.
  zip_discard(tree->archive);
  free(tree);
}

// Passes each playable member to found with its index, the number zip_tree_read takes as member,
// and answers how many were passed. The name belongs to the archive, so found must copy it to keep
// it beyond zip_tree_close.
int zip_tree_list(ZipTree* tree, const char* shown_path, int (*is_music)(const char* name),
                  void (*found)(const char* name, long member, void* context), void* context) {
  const zip_int64_t members = zip_get_num_entries(tree->archive, 0);
  int listed = 0;
  for (zip_int64_t i = 0; i < members; i++) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(tree->archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME) || !st.name) {
      fprintf(stderr, "Skipped member %lld of %s: %s\n", static_cast<long long>(i), shown_path,
              zip_strerror(tree->archive));
      continue;
    }
    size_t n = strlen(st.name);
    // Names ending in '/' are folders. These and non-music members are dropped silently before
    // member_fault, so only music that cannot be played is reported.
    if (n == 0 || st.name[n - 1] == '/' || !is_music(base_name(st.name))) continue;
    if (const char* fault = member_fault(st)) {
      fprintf(stderr, "Skipped %s/%s: %s\n", shown_path, st.name, fault);
      continue;
    }
    found(st.name, static_cast<long>(i), context);
    listed++;
  }
  return listed;
}

// Answers a malloc block that the caller frees, or null after printing the reason; *size is
// written only on success. An empty member gives a non-null block and size 0.
void* zip_tree_read(ZipTree* tree, long member, size_t* size, const char* shown_name) {
  const zip_uint64_t index = static_cast<zip_uint64_t>(member);
  zip_stat_t st;
  zip_stat_init(&st);
  const char* fault = nullptr;
  if (zip_stat_index(tree->archive, index, 0, &st) != 0)
    fault = zip_strerror(tree->archive);
  else
    fault = member_fault(st);
  if (fault) {
    fprintf(stderr, "Unable to read %s: %s\n", shown_name, fault);
    return nullptr;
  }
  zip_file_t* file = zip_fopen_index(tree->archive, index, 0);
  if (!file) {
    fprintf(stderr, "Unable to read %s: %s\n", shown_name, zip_strerror(tree->archive));
    return nullptr;
  }
  // One byte beyond the stated size: the read past it must meet the end of the
  // member, which is where libzip checks the CRC.
  const size_t want = static_cast<size_t>(st.size);
  char* data = static_cast<char*>(malloc(want + 1));
  size_t got = 0;
  zip_int64_t n = 1;
  // For a stated size of 100 the first request is for 101 bytes. A sound member yields 100 and
  // then 0, ending the loop with got equal to want; a longer one reaches 101 and stops there; a
  // bad CRC makes n negative.
  while (data && got <= want && (n = zip_fread(file, data + got, want + 1 - got)) > 0)
    got += static_cast<size_t>(n);
  if (!data) {
    fault = "out of memory";
  } else if (n < 0) {
    // This text belongs to the open member, so the message below is printed before zip_fclose.
    fault = zip_error_strerror(zip_file_get_error(file));
  } else if (got != want) {
    fault = got > want ? "member longer than its directory entry says" : "member shorter than its directory entry says";
  }
  if (fault) {
    fprintf(stderr, "Unable to read %s: %s\n", shown_name, fault);
    zip_fclose(file);
    free(data);
    return nullptr;
  }
  zip_fclose(file);
  *size = got;
  return data;
}

#else  // no libzip: folders only

// Only completes the type: zip_tree_open below answers null, so no tree is created in this build.
struct ZipTree {
  int unused;
};

int zip_tree_supported() { return 0; }

ZipTree* zip_tree_open(const char* path) {
  fprintf(stderr, "Unable to open the ZIP archive %s: this build has no ZIP support\n", path);
  return nullptr;
}

void zip_tree_close(ZipTree*) {}

int zip_tree_list(ZipTree*, const char*, int (*)(const char*), void (*)(const char*, long, void*), void*) {
  return 0;
}

// Leaves the size untouched, as the reading version does when it fails.
void* zip_tree_read(ZipTree*, long, size_t*, const char* shown_name) {
  fprintf(stderr, "Unable to read %s: this build has no ZIP support\n", shown_name);
  return nullptr;
}

#endif

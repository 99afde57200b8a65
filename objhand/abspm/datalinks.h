// Data links: a zone opens a file stored in the corpus as an object of
// class "Data" ("NME" its file name, "TYP" its file type, "TME" when it was
// added). Viewing one copies it into a private cache folder beside the
// handler library, unless an up-to-date copy is there, and starts it
// through the file associations. Files of the corpus system itself,
// executables and scripts are never started this way, and a stored name
// is reduced to a safe base name before it names a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "arborgdi.h"
#include "crpmgr.h"

namespace obj {

inline constexpr uint16_t kUiCorpusFileRefused = 12754;
inline constexpr size_t kDataNameSize = 260;
inline constexpr uint32_t kDataCopyBlock = 8192;

// A stored "NME" reduced to a safe base name: the part behind the last
// separator, without a drive; refused (false) when that is empty, "." or
// "..", holds a control character, or names a device.
bool SafeDataFileName(const char* stored, char* out, size_t size);
// ".crp", ".sdw" or ".crz" in any case.
bool IsCorpusSystemFile(const char* name);
// Names and types that start programs: the extensions of programs,
// scripts and shortcuts, and types whose open command runs the file
// itself.
bool IsExecutableDataType(const char* name, const char* type);
// Contents that the system would run: an ELF or "#!" head.
bool IsExecutableContent(const unsigned char* head, size_t size);

// 1 when the data object whose compact id text is data (a zone's data
// block 1, length bytes) was started, 0 otherwise (reported only by the
// result). window owns the progress window of a copy.
int LaunchDataLink(HWND window, HCRPCORPUS corpus, const unsigned char* data, size_t length);

// The data dialog's add: the file at path becomes the data object named by
// its file name without extension, its bytes copied in blocks under a
// progress window owned by owner, with "NME" (the file name), "TYP" (type)
// and "TME" (now). 1 with the object's id; 0 when refused (no right to
// change the corpus), failed or cancelled, told in a box (UI string 12528
// with the path) unless cancelled, the half-made object removed.
int AddDataFile(HWND owner, HCRPCORPUS corpus, const char* path, const char* type, tagCRPID* id);

// A file type of the associations: its type name, description, the
// extensions that map to it (".TXT.DOC"), and the program of its open
// command in upper case without folder and extension ("[EXECUTABLE]" for
// the program types).
struct FileType {
  std::string type, description, extensions, program;
};
// The types of the associations that have a description and an open
// command, sorted by type name.
std::vector<FileType> ReadFileTypes();
// The data dialog's add filter: per type its description and "*.EXT"
// patterns joined by ';' (under 128 characters), while the whole stays
// under 8192 bytes; zero characters between the parts.
std::string DataFileFilter(const std::vector<FileType>& types);

// The private cache folder (with its final '/'): "Cache/" beside the
// handler library, mode 0700, else a folder of the user's own under the
// temporary directory. Empty when neither can be had.
std::string DataCacheFolder();
// For tests: the folder under which "Cache/" is made (empty: the handler
// library's folder), and how many copies out of a corpus were made.
void SetDataCacheRoot(const std::string& folder);
uint32_t DataLinkCopies();

}  // namespace obj

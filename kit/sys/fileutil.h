// Files the door names itself are found ignoring ASCII case, as on the
// DOS machines the BBS packages were written for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// Splits "dir/NAME" at the last '/': {"dir/", "NAME"}; no slash gives {"", name}.
std::pair<std::string, std::string> split_path(std::string_view path);

// The path to open for a name the door built: the exact name if it exists,
// else the first entry of its directory equal to it ignoring ASCII case,
// else the name as given (so that opening it fails or creates it as spelled).
std::string resolve_path(std::string_view path);

// True when an entry of the directory matches the last component of the
// pattern, '*' and '?' matched DOS style ignoring ASCII case.
bool file_exists(std::string_view pattern);

// DOS wildcard match of one name, ignoring ASCII case.
bool wildcard_match(std::string_view pattern, std::string_view name);

// Deletes the file (found ignoring case); every error is ignored.
void erase_file_quietly(std::string_view path);

// Whether the last component of a path may be a symbolic link. Files in a
// directory only the sysop writes follow links, as sysops use them; a file
// in a directory that every node's user may write (the node files) refuses
// them (ELOOP), so that nobody can aim the door at another file.
enum class Links { follow, refuse };

// Opens a regular file (found ignoring case) read-only; -1 with errno set
// when it cannot be opened or is not a regular file (EISDIR, EINVAL).
// Non-blocking, so that a FIFO or device left under a file's name cannot
// stop the door in its open.
int open_regular_file(std::string_view path, Links links = Links::follow);

// Replaces the file at path with text so that a crash leaves the old file
// or the new one, never a part: a temporary file beside it ("path.new",
// never followed as a link), fsync, rename, and the directory's fsync. The
// new file gets mode and, when group is not -1, that group. 0, or the
// errno of the step that failed (the temporary file then removed); made,
// when given, tells whether the temporary file could be made at all.
int replace_file(const std::string& path, std::string_view text, unsigned mode, long group = -1,
                 bool* made = nullptr);

// Reads exactly n bytes at offset at; false on an error or a short read.
bool read_whole_at(int fd, void* buf, size_t n, long at);

// Reads a whole regular file (found ignoring case). Nothing when it cannot be opened
// or is larger than max_bytes.
std::optional<std::string> read_file(std::string_view path, size_t max_bytes = 16 * 1024 * 1024,
                                     Links links = Links::follow);

// The text lines of an open file, as text_lines() splits them, read piece
// by piece so that a file of any size takes little memory: each line (its
// first `cap` characters) is handed to `line`. False on a read error, after
// the lines before it.
bool for_each_text_line(int fd, size_t cap, const std::function<void(std::string_view)>& line);

// The first max_bytes of a regular file (found ignoring case); `whole`
// says whether that was all of it and `size` is the file's size.
std::optional<std::string> read_file_head(std::string_view path, size_t max_bytes, bool& whole, long& size);

// Text lines of a DOS text file: CR LF, LF and lone CR end a line; Ctrl-Z
// ends the text. A last line without a line end counts; an empty text gives
// no lines.
std::vector<std::string> text_lines(std::string_view text);
// A settings text without the UTF-8 byte-order mark an editor may have
// saved at its start.
std::string_view without_utf8_bom(std::string_view text);

// A path as a sysop's line shows it: a relative one (the empty one is the
// current directory) joined to the current directory.
std::string absolute_path(std::string_view path);
// What stands at a path (not following a last symbolic link that leads
// nowhere), for a sysop's line: empty when nothing does, else "a file",
// "a directory", "a FIFO", "a socket", "a device" or "a symbolic link to
// nothing".
std::string what_stands_at(std::string_view path);
// The name of the user this process runs as, and the name of the group of
// the file at path (empty when it has none or a number without a name).
std::string user_name();
// Where the running program's executable is (empty when /proc does not say).
std::string program_path();
std::string group_of(std::string_view path);

std::string upper_ascii(std::string_view s);
// The first n characters of s (all of it when shorter).
std::string cut(std::string_view s, size_t n);
bool equal_ignore_case(std::string_view a, std::string_view b);
// head + subject + tail in at most width characters: an outside text too
// long for the line (a host name, a switch's value) is cut and ends in
// "...", so that what is said about it still shows.
std::string fit_line(std::string_view head, std::string_view subject, std::string_view tail, size_t width);
// The same for a path, which keeps its end (the file's name): "...ir/NAME".
std::string fit_path_line(std::string_view head, std::string_view path, std::string_view tail, size_t width);

}  // namespace kit

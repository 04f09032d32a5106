// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_output.h"

#include <cmath>
#include <cstdio>

#include "prisel_estimate.h"

namespace prisel::cli {

namespace {

// The length of the printable UTF-8 character at s[i] (no control
// character, C1 ones included), or 0.
std::size_t
printable_char (std::string_view s, std::size_t i)
{
  // Bytes are read as unsigned because a plain char may be signed, and 0xC3 would then compare as
  // a negative number. The caller must pass i < s.size ().
  const auto b = [&s] (std::size_t k) { return static_cast<unsigned char> (s[k]); };
  const unsigned c = b (i);
  if (c < 0x80)
    return c >= 0x20 && c != 0x7F ? 1 : 0;
  // The lead byte gives the length. 0x80 to 0xBF are continuation bytes and 0xC0 and 0xC1 could
  // only begin overlong forms, so all of these give 0.
  const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size ())
    return 0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  // For C3 A9, 0xC3 leaves 3, and (3 << 6) | 0x29 is U+00E9.
  unsigned cp = c & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; k++)
    {
      if ((b (i + k) & 0xC0) != 0x80)
        return 0;
      cp = (cp << 6) | (b (i + k) & 0x3F);
    }
  // The smallest code point that needs n bytes, indexed by n. E0 81 81 decodes to 0x41, below
  // 0x800, and is refused as overlong.
  const unsigned lowest[5] = { 0, 0, 0x80, 0x800, 0x10000 };
  if (cp < lowest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0))
    return 0;
  return n;
}

bool
all_printable (std::string_view s)
{
  for (std::size_t i = 0; i < s.size ();)
    {
      const std::size_t n = printable_char (s, i);
      if (!n)
        return false;
      i += n;
    }
  return true;
}

// s with what is not printable escaped; `also` are characters escaped
// with a backslash as well.
std::string
escaped (std::string_view s, std::string_view also)
{
  std::string out;
  for (std::size_t i = 0; i < s.size ();)
    {
      const std::size_t n = printable_char (s, i);
      // `also` is compared with one-byte characters only.
      if (n == 1 && also.find (s[i]) != std::string_view::npos)
        {
          out += '\\';
          out += s[i];
        }
      else if (n)
        out.append (s.substr (i, n));
      else
        {
          // One byte is escaped and the loop moves on by one, so what follows a broken sequence is
          // judged afresh: C3 28 gives "\xc3" and then "(".
          const unsigned char c = static_cast<unsigned char> (s[i]);
          // Room for a backslash, 'x', two hex digits and the closing NUL.
          char e[5];
          switch (c)
            {
            case '\n':
              out += "\\n";
              break;
            case '\t':
              out += "\\t";
              break;
            case '\r':
              out += "\\r";
              break;
            default:
              std::snprintf (e, sizeof e, "\\x%02x", c);
              out += e;
            }
          i += 1;
          continue;
        }
      i += n;
    }
  return out;
}

// True when s is UTF-8 throughout (no overlong forms, surrogates or
// code points past U+10FFFF).
bool
valid_utf8 (const std::string &s)
{
  // Decodes as printable_char does but lets control characters pass, since json_string can carry
  // them.
  for (std::size_t i = 0; i < s.size ();)
    {
      const unsigned char c = static_cast<unsigned char> (s[i]);
      const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      if (n == 0 || c > 0xF4 || i + n > s.size ())
        return false;
      unsigned cp = n == 1 ? c : c & (0x3F >> (n - 1));
      for (std::size_t k = 1; k < n; k++)
        {
          const unsigned char b = static_cast<unsigned char> (s[i + k]);
          if ((b & 0xC0) != 0x80)
            return false;
          cp = (cp << 6) | (b & 0x3F);
        }
      static const unsigned lowest[5] = { 0, 0, 0x80, 0x800, 0x10000 };
      if (cp < lowest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
      i += n;
    }
  return true;
}

} // namespace

// Quotes and backslashes are escaped only in the $'...' form, where they would end or alter the
// quoting; a printable name is returned unchanged, even with spaces or quotes in it.
std::string
shown_name (std::string_view s)
{
  return all_printable (s) ? std::string (s) : "$'" + escaped (s, "\\'") + "'";
}

std::string
quoted_name (std::string_view s)
{
  // shown_name brings its own quotes in the second case, so none are added.
  return all_printable (s) ? "'" + std::string (s) + "'" : shown_name (s);
}

std::string
printable (std::string_view s)
{
  // Backslashes already in s stay single, so the result cannot be turned back into s with
  // certainty.
  return all_printable (s) ? std::string (s) : escaped (s, "");
}

// A JSON string literal of s, UTF-8 passed through.  Bytes that are not
// UTF-8 have no place in JSON: such a string (a file name, say) is given
// as the messages show it, $'...' with C escapes.
std::string
json_string (const std::string &text)
{
  const std::string s = valid_utf8 (text) ? text : shown_name (text);
  std::string out = "\"";
  for (const unsigned char c : s)
    {
      if (c == '"' || c == '\\')
        {
          out += '\\';
          out += static_cast<char> (c);
        }
      else if (c < 0x20)
        {
          char esc[8];
          std::snprintf (esc, sizeof esc, "\\u%04x", c);
          out += esc;
        }
      else
        out += static_cast<char> (c);
    }
  return out + "\"";
}

std::string
estimate_line (const std::string &file, const EstimateResult &e, bool json)
{
  // Takes just the numbers and fixed words. The file name, reason and note can be of any length
  // and are appended as strings, as snprintf would cut them off at the end of the buffer.
  char buf[512];
  if (json)
    {
      // JSON has no infinity or NaN, so an uncertainty that is not finite is written as null; the
      // text form below leaves it out.
      char unc[32] = "null";
      if (std::isfinite (e.uncertainty))
        std::snprintf (unc, sizeof unc, "%.4f", e.uncertainty);
      std::snprintf (buf, sizeof buf,
                     "\"blue\": %.6f, \"red\": %.6f, \"x_blue\": %.6f, \"x_red\": %.6f, "
                     "\"y_blue\": %.6f, \"y_red\": %.6f, \"confidence\": %.4f, \"reliable\": %s, "
                     "\"uncertainty\": %s, \"measured\": %s, \"chroma\": \"%s\", \"nonlinear\": %s, ",
                     e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red, e.confidence,
                     e.reliable ? "true" : "false", unc, e.measured ? "true" : "false",
                     chroma_name (e.chroma), e.nonlinear ? "true" : "false");
      return "{\"file\": " + json_string (file) + ", " + buf + "\"reason\": " + json_string (e.reason)
             + ", \"note\": " + json_string (e.note) + "}";
    }
  // The amounts are printed as the options that would set them, with four decimals against six in
  // the JSON form. The bracket opened here is closed by the reliable or unreliable part.
  std::snprintf (buf, sizeof buf,
                 "--blue %.4f --red %.4f --x-blue %.4f --x-red %.4f --y-blue %.4f --y-red %.4f "
                 "(confidence %.2f, ",
                 e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red, e.confidence);
  std::string line = shown_name (file) + ": " + buf;
  if (std::isfinite (e.uncertainty))
    {
      std::snprintf (buf, sizeof buf, "uncertainty %.2f px, ", e.uncertainty);
      line += buf;
    }
  line += e.reliable ? std::string ("reliable)") : "unreliable: " + e.reason + ")";
  if (!e.note.empty ())
    line += "; note: " + e.note;
  return line;
}

} // namespace prisel::cli

/*
 * Stores signature-corpus rows as a tab-separated manifest, one line of ten fields per row in a
 * fixed order, and reads them back; JudgeRow then verifies a row's file against its expected
 * publisher through the trust module.
 */
#include "support/signature_corpus.h"
#include "trust/signature.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolvik::test {

void WriteCorpusManifest(const std::string& dir, const std::vector<CorpusRow>& rows) {
  // Truncates any existing manifest. Fields must not hold tabs or newlines, since reading splits
  // on them.
  std::ofstream out(dir + "/" + kCorpusManifest, std::ios::binary | std::ios::trunc);
  for (const CorpusRow& r : rows) {
    out << r.file << '\t' << r.publisher << '\t' << r.anchors << '\t' << r.linux_verdict << '\t'
        << r.windows_verdict << '\t' << r.reference_verdict << '\t' << r.reason << '\t' << r.note << '\t'
        << r.stamp_anchors << '\t' << r.kind << '\n';
  }
  if (!out.flush()) throw std::runtime_error("cannot write the corpus manifest in " + dir);
}

std::vector<CorpusRow> ReadCorpusManifest(const std::string& dir) {
  std::ifstream in(dir + "/" + kCorpusManifest, std::ios::binary);
  if (!in) throw std::runtime_error("no corpus manifest in " + dir);
  std::vector<CorpusRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
    // Each line must split into exactly ten fields, with the three verdicts and the kind one
    // character each; any other line throws instead of being skipped.
    if (f.size() != 10 || f[3].size() != 1 || f[4].size() != 1 || f[5].size() != 1 || f[9].size() != 1) {
      throw std::runtime_error("malformed corpus manifest line: " + line);
    }
    rows.push_back({f[0], f[1], f[2], f[3][0], f[4][0], f[5][0], f[6], f[7], f[8], f[9][0]});
  }
  return rows;
}

trust::SignatureCheck JudgeRow(const std::string& dir, const CorpusRow& r, bool pinned) {
  const std::string file = dir + "/" + r.file;
  // Unpinned rows pass empty anchor paths; stamp anchors are passed only when pinned and the row
  // names a file. Kind 'F' selects VerifySignedFile, every other kind VerifySignedExecutable.
  const std::string anchors = pinned ? dir + "/" + r.anchors : "";
  const std::string stamp_anchors = pinned && !r.stamp_anchors.empty() ? dir + "/" + r.stamp_anchors : "";
  return r.kind == 'F' ? trust::VerifySignedFile(file, r.publisher, anchors, stamp_anchors)
                       : trust::VerifySignedExecutable(file, r.publisher, anchors, stamp_anchors);
}

}  // namespace tolvik::test

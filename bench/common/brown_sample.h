#pragma once
// The Brown corpus sample of scripts/fetch-sample.sh, for benchmarks.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace gk::bench {

// Folder of the sample: $GRAPH_KORVISH_SAMPLE, else the cache folder.
inline std::string sample_dir() {
  if (const char* dir = std::getenv("GRAPH_KORVISH_SAMPLE")) return dir;
  std::string cache;
  if (const char* c = std::getenv("GRAPH_KORVISH_CACHE")) cache = c;
  else cache = std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache/graph_korvish";
  return cache + "/brown";
}

struct SampleFile {
  std::string name;
  std::vector<std::string> paragraphs;
};

// All files of the sample in order; exits with a hint when it is missing.
inline std::vector<SampleFile> load_sample() {
  std::string dir = sample_dir();
  std::ifstream list(dir + "/files.txt");
  if (!list) {
    std::cerr << "no sample in " << dir << ": run scripts/fetch-sample.sh\n";
    std::exit(2);
  }
  std::vector<SampleFile> files;
  for (std::string name; std::getline(list, name);) {
    SampleFile f{name, {}};
    std::ifstream in(dir + "/" + name + ".txt");
    for (std::string line; std::getline(in, line);) f.paragraphs.push_back(line);
    files.push_back(std::move(f));
  }
  return files;
}

// A common English stop-word list, as a host would pass one.
inline const char* stop_word_list() {
  return "a,about,above,after,again,against,all,am,an,and,any,are,as,at,be,because,been,"
         "before,being,below,between,both,but,by,can,did,do,does,doing,down,during,each,few,"
         "for,from,further,had,has,have,having,he,her,here,hers,herself,him,himself,his,how,i,"
         "if,in,into,is,it,its,itself,just,me,more,most,my,myself,no,nor,not,now,of,off,on,"
         "once,only,or,other,our,ours,ourselves,out,over,own,same,she,should,so,some,such,"
         "than,that,the,their,theirs,them,themselves,then,there,these,they,this,those,through,"
         "to,too,under,until,up,very,was,we,were,what,when,where,which,while,who,whom,why,"
         "will,with,you,your,yours,yourself,yourselves,";
}

}  // namespace gk::bench

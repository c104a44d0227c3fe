// Stands in for a newly installed program in the self-update tests: when started it writes "probe.started"
// beside itself (its path, its arguments and whether the left-over old program is still there) and ends.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  const std::string path = self;
  const std::string dir = path.substr(0, path.rfind('/'));
  const std::string marker = dir + "/probe.started", temp = marker + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "%s\n%d\n", path.c_str(), argc - 1);
  std::fprintf(f, "%d\n", access((dir + "/ZEMRIK_TOOL.exe.old").c_str(), F_OK) == 0 ? 1 : 0);
  std::fclose(f);
  return std::rename(temp.c_str(), marker.c_str()) == 0 ? 0 : 1;
}

// corvanex-table: verify the copies that corvanex made against their sources, or restore a tree
// from them, by the table it wrote.
#include "table_tool/tool.h"

int main(int argc, char** argv) {
  return table_tool::run_command_line(argc, argv);
}

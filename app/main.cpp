// Program entry: the application object runs the whole life of the program.
#include "app/flashdesk_app.h"

int main(int argc, char** argv) {
  theFlashdeskApp.InitInstance(argc, argv);
  return theFlashdeskApp.ExitCode();
}

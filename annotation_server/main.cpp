// Annotex: the annotation server program. It serves ImageUtil through the object broker; each
// call makes an Image object of its own by ProgID from the class-registration file, in this
// process.
#include "annotation_server/image_util.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"

int main(int argc, char** argv) {
  sw::broker::EventLoop loop;
  sw::AnnotationServices services;
  services.createImage = [] { return sw::broker::createObject(sw::kImageProgId); };
  // Releasing its ImageUtil object is how the plug-in stops this server: the broker ends the
  // process once every object made here has been released.
  return sw::broker::serveClasses(
      argc, argv,
      {{sw::kImageUtilProgId, "{5A7C3E10-2B4D-4F6A-8C9E-0D1F2A3B4C62}",
        [&services] { return sw::ObjectRef(std::make_shared<sw::ImageUtil>(services)); },
        "Snapwatch annotation server"}});
}

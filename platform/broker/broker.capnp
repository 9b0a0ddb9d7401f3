@0x91a687d8b4f6bb4d;
# The wire form of automation objects: one late-bound interface for every object that crosses
# a process, the values its members take and give, and the bootstrap objects of a server.

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("sw::broker::wire");

enum InvokeKind {
  get @0;
  put @1;
  method @2;
}

struct Value {
  union {
    empty @0 :Void;
    nothing @1 :Void;      # the null object
    object @2 :Dispatch;
    boolean @3 :Bool;
    integer @4 :Int16;
    long @5 :Int32;
    double @6 :Float64;
    date @7 :Float64;      # days since 1899-12-30, local time
    string @8 :Text;
    stringArray @9 :List(Text);
  }
}

# An application error: raised by a member, raised again on the caller's side.
struct Error {
  number @0 :Int32;
  source @1 :Text;
  description @2 :Text;
}

# An argument the member changed (an out parameter), carried back to the caller.
struct OutArgument {
  index @0 :UInt32;
  value @1 :Value;
}

interface Dispatch {
  invoke @0 (member :Text, kind :InvokeKind, args :List(Value))
         -> (result :Value, outArgs :List(OutArgument), failed :Bool, error :Error);
}

# Each server's bootstrap object: makes an object of one of the classes it serves, named by
# class identity or ProgID.
interface ClassFactory {
  createObject @0 (clsid :Text, progId :Text)
               -> (object :Dispatch, failed :Bool, error :Error);
}

# The bootstrap object of a server listening on TCP: a peer reaches the factory only with the
# shared token.
interface Gate {
  login @0 (token :Text) -> (factory :ClassFactory);
}

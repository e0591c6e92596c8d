// platform/stand_in.h: the access rule both backends apply to a file put in
// the place of another (a stub copy where the program was); internal to
// the platform layer.
#ifndef QUORVA_PLATFORM_STAND_IN_H_
#define QUORVA_PLATFORM_STAND_IN_H_

namespace plat {

// The Unix permission bits of a stand-in for a file of mode `original`:
// the same read, write and execute bits, so the same users may run and
// write it, except that
// - set-user-id, set-group-id and sticky are never given: the stub would
//   run with the program's privileges before it starts the program (which
//   keeps its own);
// - when the stand-in's group is not the original's (its owner could not
//   give it that group), that group gets no write: nobody may write the
//   stand-in who could not write the original.
unsigned stand_in_mode(unsigned original, bool same_group);

}  // namespace plat

#endif  // QUORVA_PLATFORM_STAND_IN_H_

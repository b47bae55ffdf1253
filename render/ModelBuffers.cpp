/*
 * Copies a model's faces and corner index into static buffer objects, batch by batch, and tells
 * whether the context is one where that pays. Names_ holds each batch's two buffers side by side,
 * so Upload fills them through the same Vertices and Indices that drawing can use. Any OpenGL
 * error during the upload gives up all the buffers, leaving the object empty.
 */
#include "render/ModelBuffers.h"

#include <algorithm>
#include <cstring>

#include <GL/gl.h>
#include <GL/glext.h>

bool TModelBuffers::Upload(std::span<const TFace> faces, const TCornerIndex& index) {
    Free();
    // Errors left from before, so the check below sees this upload's own.
    // Bounded: a lost context may report an error at every call.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    const std::size_t batchFaces = index.BatchFaces();
    // Rounded up, so the last batch may be short: 2500 faces in batches of 1000 make 3, the last
    // of 500. No faces make no batches.
    const std::size_t batches = (faces.size() + batchFaces - 1) / batchFaces;
    Names_.resize(2 * batches);
    glGenBuffers(GLsizei(Names_.size()), Names_.data());
    for (std::size_t b = 0; b < batches; ++b) {
        const std::size_t first = b * batchFaces;
        const std::size_t count = std::min(batchFaces, faces.size() - first);
        glBindBuffer(GL_ARRAY_BUFFER, Vertices(b));
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count * sizeof(TFace)), faces.data() + first,
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Indices(b));
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(3 * count * sizeof(std::uint32_t)),
                     index.Entries(first), GL_STATIC_DRAW);
    }
    // Left bound, these would make later client array pointers be read as offsets into a buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (glGetError() == GL_NO_ERROR)
        return true;
    Free();
    return false;
}

void TModelBuffers::Free() {
    if (!Names_.empty())
        glDeleteBuffers(GLsizei(Names_.size()), Names_.data());
    Names_.clear();
}

bool IsSoftwareRenderer() {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer == nullptr)
        return true; // no answer: client arrays work everywhere
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (std::strstr(renderer, name) != nullptr)
            return true;
    return false;
}

// Tries every name in turn; one generated but never bound is not yet an object and is not counted.
std::size_t LiveGlObjects(std::uint32_t names) {
    std::size_t live = 0;
    for (GLuint name = 1; name <= names; ++name)
        live += (glIsTexture(name) ? 1 : 0) + (glIsBuffer(name) ? 1 : 0);
    return live;
}

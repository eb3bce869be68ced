/*
 * Checks the path from the device's draw state to GL: vertex streams to attribute slots, primitive
 * type and index buffer to a draw call with its statistics, clears, and buffer objects. A context
 * keeps streams and states pending and remembers what GL already holds, so most checks compare the
 * recorded calls with the few that a change should cause. A draw needs its streams, a bound
 * program and that program's tables in the context beforehand. The last test draws real pixels and
 * reads one back.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GLContext.h"
#include "support/GLES2Recorder.h"
#include "support/GLTestProgram.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"

namespace
{
typedef GFXDeviceContext C;

// Follows the device's current target to its context, so it needs a valid device with a target
// set.
GFXDeviceContext* Context(MesaDevice& mesa) { return mesa.Device().GetCurrentRenderTarget()->GetContext(); }

// A vertex buffer of format 20 (position, texture coordinates) holding a full-screen quad as
// two triangles.
GFXVertexBuffer* FullScreenQuad()
{
    GFXVertexBuffer* buffer = nullptr;
    // The result may be null when the buffer cannot be created. Otherwise the caller owns it and
    // has to release it.
    if (!GFXVertexBuffer::Create(20, 0, 6, buffer)) return buffer;
    // Five floats for each vertex, three for the position and two for the texture coordinates.
    // That makes a stride of 20 bytes with the coordinates at offset 12. The corners at -1 and 1
    // cover the whole clip space without a matrix.
    static const float kVertices[6][5] = {{-1, -1, 0, 0, 0}, {1, -1, 0, 1, 0}, {1, 1, 0, 1, 1},
                                          {-1, -1, 0, 0, 0}, {1, 1, 0, 1, 1},  {-1, 1, 0, 0, 1}};
    if (buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0))
    {
        std::memcpy(buffer->GetLockPointer(), kVertices, sizeof(kVertices));
        buffer->Unlock();
    }
    return buffer;
}
}

TEST(GFXDeviceGLES2Draw, StreamsFeedTheirSlotsAndWeightsWinSlotSix)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = Context(mesa);
    static const uint8_t kData[64] = {};
    // The offset equals the stream number, so the address GL receives tells which stream it came
    // from: kData + 8 can only be stream 8.
    for (uint32_t s = 0; s < C::kStreamCount; ++s) context->SetStream(s, 0, kData, 32, s);
    // The pointer is still passed but has no effect with a buffer name. GL then reads the last
    // value, 12, as an offset into buffer 77.
    context->SetStream(C::kStreamNormal, 77, kData, 24, 12); // a buffer wins over a pointer

    GLES2Recorder gl;
    context->SetupVertexAttributes();
    // All values are doubles because the recorder keeps the call arguments as doubles.
    struct Expected { double slot, components, type, normalized; };
    // Visit order 1, 8, 5, 3, 4, 7, 6, 2, 0; slot 6 gets the weights only (stream 4 would be
    // overwritten at once).
    const Expected expected[] = {{1, 3, GL_FLOAT, 0},         {3, 4, GL_FLOAT, 0},         {4, 2, GL_FLOAT, 0},
                                 {5, 2, GL_FLOAT, 0},         {7, 4, GL_UNSIGNED_BYTE, 0}, {6, 4, GL_UNSIGNED_BYTE, 1},
                                 {2, 4, GL_UNSIGNED_BYTE, 1}, {0, 3, GL_FLOAT, 0}};
    const auto pointers = gl.CallsNamed("VertexAttribPointer");
    // Nine streams are set but only eight pointers are issued, since two streams share slot 6 and
    // only one of them may fill it.
    ASSERT_EQ(pointers.size(), 8u);
    for (size_t i = 0; i < pointers.size(); ++i)
    {
        EXPECT_EQ(pointers[i].args[0], expected[i].slot) << i;
        EXPECT_EQ(pointers[i].args[1], expected[i].components) << i;
        EXPECT_EQ(pointers[i].args[2], expected[i].type) << i;
        EXPECT_EQ(pointers[i].args[3], expected[i].normalized) << i;
    }
    // The last word on slot 6 is the weights'; the normal stream used its buffer and offset.
    EXPECT_EQ(pointers[0].args[4], 24);
    EXPECT_EQ(pointers[0].args[5], 12);
    EXPECT_EQ(pointers[1].args[5], double(reinterpret_cast<uintptr_t>(kData) + 8));
    EXPECT_TRUE(gl.Has("BindBuffer", {GL_ARRAY_BUFFER, 77}));
    // Streams in memory need buffer 0 bound. With 77 still bound, GL would take their addresses as
    // offsets into that buffer.
    EXPECT_TRUE(gl.Has("BindBuffer", {GL_ARRAY_BUFFER, 0}));

    // The same streams again: GL holds them already.
    gl.Clear();
    context->SetupVertexAttributes();
    // The message is put together only when the check fails. The list is then not empty, so
    // front() is valid.
    EXPECT_TRUE(gl.Calls().empty()) << gl.Calls().front();
    // Two streams move (in memory, and inside the same buffer) and one goes: a pointer for each
    // of the first two, the third's array disabled.
    context->SetStream(C::kStreamTexCoord0, 0, kData, 32, 7);
    context->SetStream(C::kStreamNormal, 77, kData, 24, 16);
    context->SetStream(C::kStreamColor, 0, nullptr, 0, 0);
    gl.Clear();
    context->SetupVertexAttributes();
    const auto moved = gl.CallsNamed("VertexAttribPointer");
    ASSERT_EQ(moved.size(), 2u);
    // The normal stream comes first although it was changed second: the order is the fixed visit
    // order, not the order of the SetStream calls.
    EXPECT_EQ(moved[0].args[0], 1);
    EXPECT_EQ(moved[0].args[5], 16);
    EXPECT_EQ(moved[1].args[0], 5);
    EXPECT_EQ(moved[1].args[5], double(reinterpret_cast<uintptr_t>(kData) + 7));
    EXPECT_EQ(gl.CallsNamed("DisableVertexAttribArray"),
              (std::vector<GLES2Recorder::Call>{{"DisableVertexAttribArray", {2}}}));
    // The arrays of the two moved streams were enabled by the first setup, so only their pointers
    // change.
    EXPECT_EQ(gl.Count("EnableVertexAttribArray"), 0);

    gl.Clear();
    context->ReleaseVertexAttributes();
    std::vector<double> disabled;
    for (const auto& call : gl.CallsNamed("DisableVertexAttribArray")) disabled.push_back(call.args[0]);
    // Slot 2 is missing because its array was disabled above with the colour stream. Slot 6 is
    // expected twice.
    EXPECT_EQ(disabled, (std::vector<double>{6, 1, 3, 4, 5, 6, 7, 0}));
    context->ClearStreams();

    // A draw's streams set again with the values they hold issue nothing; clearing all but the
    // position disables the array of the other stream.
    context->SetStream(C::kStreamPosition, 0, kData, 20, 0);
    context->SetStream(C::kStreamTexCoord0, 0, kData, 20, 12);
    context->SetupVertexAttributes();
    context->SetStream(C::kStreamPosition, 0, kData, 20, 0);
    context->SetStream(C::kStreamTexCoord0, 0, kData, 20, 12);
    gl.Clear();
    context->SetupVertexAttributes();
    EXPECT_TRUE(gl.Calls().empty()) << gl.Calls().front();
    // The argument is a mask of the streams to keep. With only the position bit set the texture
    // coordinates go, and the next setup disables their slot, 5.
    context->ClearStreams(1u << C::kStreamPosition);
    context->SetupVertexAttributes();
    EXPECT_EQ(gl.Calls(), (std::vector<GLES2Recorder::Call>{{"DisableVertexAttribArray", {5}}}));
    context->ClearStreams();
}

TEST(GFXDeviceGLES2Draw, PrimitiveTypesIndexSizesAndStatistics)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXVertexBuffer* vertices = FullScreenQuad();
    GFXIndexBuffer*  indices  = nullptr;
    // Ten indices of two bytes each.
    ASSERT_TRUE(GFXIndexBuffer::Create(2, 0, 0, 10, indices));
    device.SetVertexBuffer(vertices);
    LogCapture log;

    device.SetPrimitiveType(5);
    device.DrawPrimitives();
    // An unknown type is reported and draws nothing, so the counters must stay at 0.
    EXPECT_TRUE(log.Contains("Unknown Primitive Type"));
    EXPECT_EQ(device.GetFrameStatistics().drawCalls, 0u);

    device.SetPrimitiveType(GFXDevice::kPrimitiveTriangleStrip);
    device.SetIndexBuffer(indices);
    device.DrawPrimitives();
    EXPECT_EQ(device.GetFrameStatistics().drawCalls, 1u);
    EXPECT_EQ(device.GetFrameStatistics().triangles, 3u); // 10 / 3, whatever the type
    // The vertex count is that of the vertex buffer, 6, and not the number of indices.
    EXPECT_EQ(device.GetFrameStatistics().vertices, 6u);

    // The draw count is capped by the index count.
    indices->SetDrawCount(20);
    // Turns on the draw count of the index buffer, which the draw before did not use. Asking for
    // 20 of 10 indices adds 10 / 3 = 3 triangles, for 6 in all. A count of 6 then adds 2, which
    // makes 8.
    device.SetPartialIndices(1);
    device.DrawPrimitives();
    EXPECT_EQ(device.GetFrameStatistics().triangles, 6u);
    indices->SetDrawCount(6);
    device.DrawPrimitives();
    EXPECT_EQ(device.GetFrameStatistics().triangles, 8u);

    GFXIndexBuffer* wide = nullptr;
    // Four-byte indices can be created, but the draw refuses them with a log line. The draw count
    // stays at the 3 draws made before.
    ASSERT_TRUE(GFXIndexBuffer::Create(4, 0, 0, 6, wide));
    device.SetIndexBuffer(wide);
    log.Clear();
    device.DrawPrimitives();
    EXPECT_TRUE(log.Contains("Bad Index Size"));
    EXPECT_EQ(device.GetFrameStatistics().drawCalls, 3u);

    // Without indices the first batch mode that applies picks the range.
    device.SetIndexBuffer(nullptr);
    device.SetPrimitiveType(GFXDevice::kPrimitiveTriangleList);
    // Written in place through the returned reference. The range 2 to 5 covers 5 - 2 = 3 vertices,
    // so the total grows by 3 and not by the buffer's 6. The three indexed draws before it added 6
    // each.
    device.GetDynamicMode(3) = GFXDynamicMode{1, 2, 5};
    device.DrawPrimitives();
    EXPECT_EQ(device.GetFrameStatistics().vertices, 6u + 6u + 6u + 3u);
    device.GetDynamicMode(3) = GFXDynamicMode{0, 0, 0};

    vertices->Release();
    indices->Release();
    wide->Release();
}

TEST(GFXDeviceGLES2Draw, DrawsOnlyWithAProgramAndBothTables)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = Context(mesa);
    context->SetStream(C::kStreamPosition, 0, "", 12, 0);
    GLES2Recorder gl;
    context->DrawArrays(GL_TRIANGLES, 0, 3);
    EXPECT_EQ(gl.Count("DrawArrays"), 0);
    int32_t table = 0;
    // The second step has a program and its first table but not the second one, and that still has
    // to stop the draw.
    context->SetBoundProgram(1, nullptr);
    context->SetProgramTables(&table, nullptr);
    context->DrawArrays(GL_TRIANGLES, 0, 3);
    EXPECT_EQ(gl.Count("DrawArrays"), 0);
    // The context holds the address of a local variable and a program name this test never
    // created. Both have to be out of it before the test returns and the device is shut down.
    context->SetBoundProgram(0, nullptr);
    context->SetProgramTables(nullptr, nullptr);
    context->ClearStreams();
}

TEST(GFXDeviceGLES2Draw, ClearForcesWriteMasksAndAlwaysCallsClear)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDeviceContext* context = Context(mesa);
    context->SetStateValue(C::kStateViewportWidth, 640);
    context->SetStateValue(C::kStateScissorWidth, 640);
    GLES2Recorder gl;
    // The first three flags choose colour, depth and stencil, and the last four are the colour
    // write flags. With nothing chosen, Clear is still called with an empty mask, and the
    // viewport, scissor and clear colour are issued all the same.
    context->Clear(false, false, false, 0xFF000080u, false, false, false, false);
    EXPECT_TRUE(gl.Has("Clear", {0}));
    EXPECT_EQ(gl.Count("ColorMask"), 0); // the write flags are read only for a colour clear
    EXPECT_TRUE(gl.Has("Viewport", {0, 0, 640, 0}));
    EXPECT_TRUE(gl.Has("Scissor", {0, 0, 640, 0}));
    EXPECT_TRUE(gl.Has("Enable", {GL_SCISSOR_TEST}));
    // The clear sent the viewport to GL itself, so the context must count it as applied and not
    // issue it again at the next commit.
    EXPECT_FALSE(context->IsStateDirty(C::kStateViewportWidth));
    EXPECT_TRUE(gl.Has("ClearColor", {1.0, 0.0, 0.0, double(0x80 / 255.0f)}));

    gl.Clear();
    // Brings GL in line with the pending states first, so the calls checked next come from the
    // clear.
    context->Commit();
    context->Clear(true, true, true, 0, true, false, true, false);
    EXPECT_TRUE(gl.Has("ColorMask", {1, 0, 1, 0}));
    EXPECT_TRUE(gl.Has("DepthMask", {1}));
    EXPECT_TRUE(gl.Has("StencilMask", {double(0xFFFFFFFFu)}));
    EXPECT_TRUE(gl.Has("Clear", {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT}));
    // Red and blue give 1 + 4 = 5. The context has to record the mask the clear left in GL,
    // because the next commit compares with it. With the old value there it would see no
    // difference and leave green and alpha switched off.
    EXPECT_EQ(context->GetAppliedStateValue(C::kStateColorWriteMask), 5u);
    // The next commit restores the pending masks.
    gl.Clear();
    context->Commit();
    EXPECT_TRUE(gl.Has("ColorMask", {1, 1, 1, 1}));
    EXPECT_TRUE(gl.Has("DepthMask", {0}));
}

TEST(GFXDeviceGLES2Draw, BuffersKeepTheLiveListsAndRefuseWhatTheDeviceLacks)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    uint32_t name = 0;
    ASSERT_TRUE(GFXDeviceGLES2::CreateVertexBuffer(&device, name, 0, 64, 0));
    EXPECT_NE(name, 0u);
    EXPECT_EQ(device.GetLiveVertexBuffers().Find(name), 0u);
    // Mesa's vendor gets no dynamic buffers in device memory.
    uint32_t dynamic = 5;
    EXPECT_FALSE(GFXDeviceGLES2::CreateIndexBuffer(&device, dynamic, 2, 64, 1));
    EXPECT_EQ(dynamic, 0u);

    const uint8_t bytes[16] = {1, 2, 3};
    // Missing data and the buffer name 0 are both refused before the recorder starts.
    EXPECT_FALSE(GFXDeviceGLES2::UpdateVertexBuffer(&device, name, 0, 16, nullptr, 0));
    EXPECT_FALSE(GFXDeviceGLES2::UpdateVertexBuffer(&device, 0, 0, 16, bytes, 0));
    GLES2Recorder gl;
    // The last argument asks for the old store to be dropped. BufferData without data replaces all
    // 64 bytes, so what lay outside the 16 bytes written here is no longer defined afterwards.
    EXPECT_TRUE(GFXDeviceGLES2::UpdateVertexBuffer(&device, name, 16, 16, bytes, 1));
    EXPECT_TRUE(gl.Has("BufferData", {GL_ARRAY_BUFFER, 64, 0, GL_STATIC_DRAW})); // store dropped first
    EXPECT_TRUE(gl.Has("BufferSubData", {GL_ARRAY_BUFFER, 16, 16}));
    // Leaves no buffer bound, since a bound one would turn the address of a later stream in memory
    // into an offset.
    EXPECT_EQ(gl.Calls().back(), (GLES2Recorder::Call{"BindBuffer", {GL_ARRAY_BUFFER, 0}}));

    GFXDeviceGLES2::DestroyVertexBuffer(&device, name);
    // The name is set to 0 and taken off the live list, which makes a second destroy harmless: it
    // finds no name and issues no delete.
    EXPECT_EQ(name, 0u);
    EXPECT_EQ(device.GetLiveVertexBuffers().GetCount(), 0u);
    gl.Clear();
    GFXDeviceGLES2::DestroyVertexBuffer(&device, name);
    EXPECT_EQ(gl.Count("DeleteBuffers"), 0);

    EXPECT_TRUE(GFXDeviceGLES2::HasExtension(&device, "GL_OES_depth"));  // a prefix matches
    EXPECT_FALSE(GFXDeviceGLES2::HasExtension(&device, nullptr));
    EXPECT_FALSE(GFXDeviceGLES2::DeleteFragmentShader(&device, 0));
}

TEST(GFXDeviceGLES2Draw, AMissingMapDrawsWithTheWhiteBuiltInTexture)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GLTestProgram program;
    ASSERT_TRUE(program.IsValid());
    ASSERT_NE(device.GetBuiltinTexture(), nullptr);

    ASSERT_TRUE(device.BeginScene(true, true, false)); // black, the default clear colour
    device.UpdateViewport(1.0f);                        // the scene starts from reset states
    GFXDeviceContext* context = Context(mesa);
    // Program, texture and streams are set after BeginScene, because the start of a scene resets a
    // context that was changed.
    program.Bind(context);
    device.BindTextureToStage(0, nullptr);
    // Null does not leave the stage empty: the image of the built-in texture takes its place.
    EXPECT_EQ(context->GetTextureStage(0).texture, device.GetBuiltinTexture()->GetDeviceImage());
    GFXVertexBuffer* quad = FullScreenQuad();
    context->SetStream(C::kStreamPosition, 0, quad->GetData(), quad->GetStride(), 0);
    context->SetStream(C::kStreamTexCoord0, 0, quad->GetData(), quad->GetStride(), 12);
    // The streams give the addresses, while the vertex buffer gives DrawPrimitives the number of
    // vertices. Both are needed.
    device.SetVertexBuffer(quad);
    device.DrawPrimitives();
    glFinish();
    uint8_t pixel[4] = {};
    // The centre of the 1024 x 600 window. The clear was black, so white here can only come from
    // the quad and its texture.
    glReadPixels(512, 300, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[2], 255);
    EXPECT_EQ(device.GetFrameStatistics().triangles, 2u);
    // The streams point into the memory of the quad, so they are taken out before it is released.
    context->ClearStreams();
    context->SetBoundProgram(0, nullptr);
    EXPECT_TRUE(device.EndScene());
    quad->Release();
}

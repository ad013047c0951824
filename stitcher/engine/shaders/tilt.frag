#version 120
// Rotates the equirectangular sphere by the matrix `tilt`: each output direction is turned by the
// matrix and looked up in the stitched picture. Sine and cosine come from a 1024-entry table.
uniform sampler2D texture;
uniform sampler2D trigonometric;
uniform mat3 tilt;
varying vec2 v_texcoord;

const float PI = 3.14159265358979;
const float HALF_PI = PI / 2.0;
const float TWO_PI = 2.0 * PI;
// Entry k holds the value at angle 2*pi*k/1024 and is sampled exactly at its texel centre.
const float HALF_TEXEL = 0.5 / 1024.0;

float sinT(float r) { return texture2D(trigonometric, vec2(r / TWO_PI + HALF_TEXEL, 0.0)).r * 2.0 - 1.0; }
float cosT(float r) { return texture2D(trigonometric, vec2(r / TWO_PI + 0.25 + HALF_TEXEL, 0.0)).r * 2.0 - 1.0; }

void main() {
  float theta0 = HALF_PI - PI * v_texcoord.t;
  float phi0 = TWO_PI * v_texcoord.s;
  vec3 p = tilt * vec3(cosT(theta0) * cosT(phi0), sinT(theta0), cosT(theta0) * sinT(phi0));
  float theta = asin(clamp(p.y, -1.0, 1.0));
  float phi = atan(p.z, p.x);
  gl_FragColor = texture2D(texture, vec2(mod(phi / TWO_PI, 1.0), 0.5 - theta / PI));
}

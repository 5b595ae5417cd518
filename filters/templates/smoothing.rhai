// Time-based exponential smoothing, seeded from the first sample.
// tau_ms is the time constant; tau_ms <= 0 passes the sample through.
fn process(sample, params) {
    let tau_ms = params.tau_ms ?? 12.0;
    if tau_ms <= 0.0 {
        return [sample.x, sample.y, sample.z];
    }
    if this.x == () {
        this.x = sample.x;
        this.y = sample.y;
        this.z = sample.z;
    } else {
        let alpha = 1.0 - exp(-sample.dt / (tau_ms / 1000.0));
        this.x += alpha * (sample.x - this.x);
        this.y += alpha * (sample.y - this.y);
        this.z += alpha * (sample.z - this.z);
    }
    [this.x, this.y, this.z]
}

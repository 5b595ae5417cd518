// Sliding median per axis. window is clamped to an odd number from 3 to 15.
fn median(values) {
    let sorted = values;
    sorted.sort();
    sorted[sorted.len() / 2]
}

fn process(sample, params) {
    let window = (params.window ?? 3.0).to_int();
    if window < 3 { window = 3; }
    if window > 15 { window = 15; }
    if window % 2 == 0 { window += 1; }
    if this.xs == () {
        this.xs = [];
        this.ys = [];
        this.zs = [];
    }
    this.xs.push(sample.x);
    this.ys.push(sample.y);
    this.zs.push(sample.z);
    while this.xs.len() > window {
        this.xs.shift();
        this.ys.shift();
        this.zs.shift();
    }
    [median(this.xs), median(this.ys), median(this.zs)]
}

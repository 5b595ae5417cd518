// Pass-through: hands the sample on unchanged.
fn process(sample, params) {
    [sample.x, sample.y, sample.z]
}

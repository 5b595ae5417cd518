// Text files the build inlines as strings.
declare module "*.rhai?raw" {
  const text: string;
  export default text;
}
